// IronveilService: the log-drain service program.
//   IronveilService /INSTALL [/SILENT]    register "IronveilAgency" and start it
//   IronveilService /UNINSTALL [/SILENT]  stop it and remove the registration
//   IronveilService                       run the service (the registry starts it this way)
// Switches begin with "/" or "-" and ignore case; anything else prints the usage.
#include <cstdio>
#include <string>
#include <string_view>

#include "base/last_error.h"
#include "platform/ipc/runtime_dir.h"
#include "platform/services/event_log.h"
#include "platform/services/service_framework.h"
#include "platform/services/service_registry.h"
#include "service/ironveil_agency.h"

namespace {

constexpr const char* kUsage =
    "usage: IronveilService [/INSTALL | /UNINSTALL] [/SILENT]\n"
    "  /INSTALL    register the service \"IronveilAgency\" and start it\n"
    "  /UNINSTALL  stop the service and remove its registration\n"
    "  /SILENT     print nothing on success (errors still go to standard error)\n"
    "Without a switch the program runs the service; start it with \"ivl-svc start "
    "IronveilAgency\".\n"
    "Switches begin with \"/\" or \"-\"; letter case does not matter.\n";

bool IsSwitch(std::string_view arg, std::string_view name) {
  if (arg.size() != name.size() + 1 || (arg[0] != '/' && arg[0] != '-')) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = arg[i + 1];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != name[i]) return false;
  }
  return true;
}

int Fail(const char* what) {
  std::fprintf(stderr, "%s: %s\n", what, ivl::LastErrorReason().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool install = false, uninstall = false, silent = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (IsSwitch(arg, "INSTALL")) {
      install = true;
    } else if (IsSwitch(arg, "UNINSTALL")) {
      uninstall = true;
    } else if (IsSwitch(arg, "SILENT")) {
      silent = true;
    } else {
      const bool help = IsSwitch(arg, "?") || IsSwitch(arg, "HELP") || arg == "--help";
      std::fputs(kUsage, help ? stdout : stderr);
      return help ? 0 : 2;
    }
  }
  if (install && uninstall) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  // Objects the filters cannot open would lose every record: no start without the group.
  if (const std::string problem = ivl::ObjectGroupError(); !problem.empty() && !uninstall) {
    if (install)
      std::fprintf(stderr, "Service could not be installed: %s\n", problem.c_str());
    else
      ivl::LogEventError(std::string(ivl::kAgencyServiceName) + ": cannot start: " + problem);
    return 1;
  }
  if (install) {
    ivl::TIronveilAgency agency(ivl::TAgencyOptions::FromEnvironment());
    const ivl::TServiceConfig config{ivl::kAgencyServiceName,
                                     ivl::kAgencyDisplayName,
                                     ivl::kAgencyDescription,
                                     {ivl::ModuleFileName()},
                                     ivl::ServiceSettingsFromEnvironment()};
    if (!ivl::InstallService(config)) return Fail("Service could not be installed");
    agency.ServiceAfterInstall(silent);
    if (!silent) std::puts("Service installed successfully");
    return 0;
  }
  if (uninstall) {
    ivl::TIronveilAgency agency(ivl::TAgencyOptions::FromEnvironment());
    agency.ServiceBeforeUninstall(silent);
    if (!ivl::UninstallService(ivl::kAgencyServiceName))
      return Fail("Service could not be uninstalled");
    if (!silent) std::puts("Service uninstalled successfully");
    return 0;
  }
  // The service first: it blocks the stop signals before the agency can start a thread.
  ivl::TService service(ivl::kAgencyServiceName);
  ivl::TIronveilAgency agency(ivl::TAgencyOptions::FromEnvironment());
  agency.Attach(service);
  return service.Run();
}
