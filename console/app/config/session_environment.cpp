/*
 * Fills a ConfigEnvironment from the console session: web servers, configuration and its file
 * state, semaphore, file name and Windows version.
 */
#include "console/app/config/session_environment.h"

namespace ivl {

ConfigEnvironment EnvironmentOf(ConsoleSession& session) {
  ConfigEnvironment env;
  env.webServers = session.WebServers();
  env.allSitesSecure = &session.Config();
  env.configSemaphore = session.ConfigSemaphore();
  env.configFileName = session.ConfigFileName();
  env.windowsVersion = session.WindowsVersion();
  env.configFileState = &session.ConfigFile();
  return env;
}

}  // namespace ivl
