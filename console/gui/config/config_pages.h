// The config pages of the console.
#pragma once

#include "console/app/config/config_environment.h"

namespace ivl {

class PageHost;
class PageRegistry;

// Registers the pages of the items kNbiRegisterSite, kNbiSiteConfiguration.
void RegisterConfigPages(PageRegistry& registry);

// Env, asking the administrator through the host's message box (Yes, No) before a "config.dat"
// that was not read whole is written over, and through the changed-file dialog before one that
// another program changed is written, unless Env asks already.
ConfigEnvironment AskingBeforeReplace(ConfigEnvironment env, PageHost& host);

}  // namespace ivl
