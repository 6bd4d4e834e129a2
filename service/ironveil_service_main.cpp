// IronveilService: the log-drain service program.
//   IronveilService /INSTALL [/SILENT]    register "IronveilAgency" and start it
//   IronveilService /UNINSTALL [/SILENT]  stop it and remove the registration
//   IronveilService                       run the service (the registry starts it this way)
// Switches begin with "/" or "-" and ignore case.
#include <cstdio>
#include <string>
#include <string_view>

#include "base/last_error.h"
#include "platform/services/service_framework.h"
#include "platform/services/service_registry.h"
#include "service/ironveil_agency.h"

namespace {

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
  std::fprintf(stderr, "%s: %s", what, ivl::LastErrorMessage().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool install = false, uninstall = false, silent = false;
  for (int i = 1; i < argc; ++i) {
    install = install || IsSwitch(argv[i], "INSTALL");
    uninstall = uninstall || IsSwitch(argv[i], "UNINSTALL");
    silent = silent || IsSwitch(argv[i], "SILENT");
  }

  ivl::TIronveilAgency agency(ivl::TAgencyOptions::FromEnvironment());
  if (install) {
    const ivl::TServiceConfig config{ivl::kAgencyServiceName, ivl::kAgencyDisplayName,
                                     ivl::kAgencyDescription, {ivl::ModuleFileName()}};
    if (!ivl::InstallService(config)) return Fail("Service could not be installed");
    agency.ServiceAfterInstall();
    if (!silent) std::puts("Service installed successfully");
    return 0;
  }
  if (uninstall) {
    agency.ServiceBeforeUninstall();
    if (!ivl::UninstallService(ivl::kAgencyServiceName)) return Fail("Service could not be uninstalled");
    if (!silent) std::puts("Service uninstalled successfully");
    return 0;
  }
  ivl::TService service(ivl::kAgencyServiceName);
  agency.Attach(service);
  return service.Run();
}
