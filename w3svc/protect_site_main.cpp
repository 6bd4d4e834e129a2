// ivl-protect-site: lays out what a protected site needs, as the console would leave it.
//   ivl-protect-site --metabase FILE --site ID --binding IP:PORT:HOST --root DIR [--filter SO]
//   ivl-protect-site --config FILE --site ID --lock DIR [--monitor] [--disabled]
// The first adds (or replaces) site ID in the metabase with its root folder and, when given,
// the filter "CV_VORNEX"; the second writes "config.dat" with the default rules and site ID
// enabled in protect mode (or monitor mode), DIR as its lock folder. Both may be given at once.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "core/config/halm_config.h"
#include "platform/metabase/metabase.h"
#include "platform/metabase/metabase_layout.h"

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::string metabase, config, site = "1", binding, root, filter, lock;
  bool monitor = false, disabled = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    bool value = i + 1 < argc;
    if (a == "--metabase" && value) metabase = argv[++i];
    else if (a == "--config" && value) config = argv[++i];
    else if (a == "--site" && value) site = argv[++i];
    else if (a == "--binding" && value) binding = argv[++i];
    else if (a == "--root" && value) root = argv[++i];
    else if (a == "--filter" && value) filter = argv[++i];
    else if (a == "--lock" && value) lock = argv[++i];
    else if (a == "--monitor") monitor = true;
    else if (a == "--disabled") disabled = true;
    else {
      std::fprintf(stderr, "usage: see the head of protect_site_main.cpp\n");
      return 2;
    }
  }
  try {
    if (!metabase.empty()) {
      ivl::Metabase::Update(metabase, [&](ivl::Metabase& mb) {
        mb.Ensure(ivl::mb::kMachinePath, ivl::mb::kComputerClass);
        ivl::MetabaseKey service = mb.Ensure(ivl::mb::kWebServicePath, ivl::mb::kWebServiceClass);
        service.DeleteChild(site);
        ivl::MetabaseKey key = service.CreateChild(site, ivl::mb::kWebServerClass);
        key.Put(ivl::mb::kServerComment, "Site " + site);
        key.PutList(ivl::mb::kServerBindings, {binding});
        key.CreateChild(ivl::mb::kRootKey, ivl::mb::kWebVirtualDirClass).Put(ivl::mb::kPath, root);
        if (!filter.empty()) {
          ivl::MetabaseKey filters = key.CreateChild(ivl::mb::kFiltersKey, ivl::mb::kFiltersClass);
          filters.Put(ivl::mb::kFilterLoadOrder, "CV_VORNEX");
          filters.CreateChild("CV_VORNEX", ivl::mb::kFilterClass).Put(ivl::mb::kFilterPath, filter);
        }
      });
    }
    if (!config.empty()) {
      ivl::TAllSitesSecure all;
      all.SetDefaults();
      ivl::TSiteSecure& s = all.AddSite(site, "localhost");
      s.Enabled = !disabled;
      s.FilterType = monitor ? ivl::ftMonitor : ivl::ftProtect;
      if (!lock.empty()) s.LockFolders.FindOrAdd(Upper(lock));
      all.SaveToFile(config);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ivl-protect-site: %s\n", e.what());
    return 1;
  }
  return 0;
}
