// The protection configuration model ("config.dat"): include this one header.
//
//   TAllSitesSecure root;                     // empty root
//   root.LoadFromFile(path);                  // EFOpenError, EStreamError, EConvertError
//   if (const TSiteSecure* site = root.FindSiteName(instanceId)) {
//     site->Enabled; site->FilterType == ftProtect;
//     for (const THTTPMethod& m : site->HTTPMethods.Items()) ...;
//     for (const TKeywordFilter& k : site->KeywordFilters.Items()) ...;   // k.Name(), k.URL ...
//     for (const TSqlinjectionFilter& s : site->SqlinjectionFilters.Items()) ...;
//     const TLockFolder* f = site->LockFolders.FindLockFolder(physicalPath);
//   }
//
// After a load nothing changes the model; every const member may then be used from many
// threads at once.
#pragma once

#include "core/config/all_sites_secure.h"
#include "core/config/buffer_overflows.h"
#include "core/config/folder_secure.h"
#include "core/config/general_secure.h"
#include "core/config/http_methods.h"
#include "core/config/lock_folders.h"
#include "core/config/pattern_filters.h"
#include "core/config/rule_switches.h"
#include "core/config/site_secure.h"
