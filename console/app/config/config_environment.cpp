#include "console/app/config/config_environment.h"

#include <ctime>

#include "core/svc/service_utils.h"
#include "core/util/host_to_ipv4.h"
#include "platform/ipc/runtime_dir.h"
#include "platform/metabase/metabase.h"

namespace ivl {

std::string ConfigEnvironment::ResolveHost(std::string_view host) const {
  return resolveHost ? resolveHost(host) : HostToIPv4(host);
}

bool ConfigEnvironment::RestartWebService() const {
  return restartWebService ? restartWebService() : RestartIISService();
}

HostFilterReport ConfigEnvironment::HostReport() const {
  return readHostReport ? readHostReport()
                        : ReadHostFilterReport(RuntimeDir(), DefaultMetabasePath());
}

}  // namespace ivl

namespace ivl {

bool MayWriteConfigFile(const ConfigEnvironment& env, std::vector<std::string>& errors) {
  if (env.configFileState == nullptr || env.configFileState->Whole()) return true;
  const std::string copy = DamagedCopyName(env.configFileName, std::time(nullptr));
  const std::string question =
      "\"" + env.configFileName + "\" was not read whole when the console started:\n" +
      env.configFileState->Problem() +
      "\n\nSaving writes the rules the console shows now over it. The old file is kept as \"" +
      copy + "\". Save?";
  if (!env.confirmReplace || !env.confirmReplace(question)) {
    errors.push_back("\"" + env.configFileName +
                     "\" was not saved and nothing was changed: it was not read whole, and "
                     "writing over it was declined.");
    return false;
  }
  try {
    KeepDamagedCopy(env.configFileName, copy);
  } catch (const std::exception& e) {
    errors.push_back("\"" + env.configFileName +
                     "\" was not saved and nothing was changed: " + e.what());
    return false;
  }
  return true;
}

void ConfigFileWritten(const ConfigEnvironment& env) {
  if (env.configFileState != nullptr) env.configFileState->MarkWhole();
}

}  // namespace ivl
