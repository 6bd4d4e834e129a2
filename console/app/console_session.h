// The console's process-wide state, made once at start-up and handed to every page: the web-server
// model, the configuration of all sites, the options, the two text tables, the semaphores of the
// settings files and the program folder. Pages call its commands and get plain rows back, never
// pointers into the model (the next enumeration frees those).
//
// Everything here runs on the window thread, except the alert channel, whose workers only read
// what they were given (see console/gui/alert_channel).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/base/program_dir.h"  // ConsoleProgramDir
#include "console/settings/config_file_state.h"
#include "console/texts/lang_ivlcc.h"
#include "console/texts/lang_ivlsm.h"
#include "console/webserver/web_server_object.h"
#include "core/config/halm_config.h"
#include "core/config/halm_options.h"
#include "core/ipc/shared_semaphore.h"

namespace ivl {

inline constexpr const char* kConfigFileName = "config.dat";
inline constexpr const char* kOptionFileName = "IVLCCOpt.dat";
inline constexpr const char* kApplicationTitle = "Ironveil (IIS Edition)";

// One site of the web server as a page shows it.
struct SiteRow {
  std::string siteId;      // the name of the site's rules in the configuration
  std::string comment;     // the site's name as the administrator sees it
  bool hasFilter = false;  // the request filter is in the site's filter list (protected)
};

class ConsoleSession {
 public:
  // ProgramDir ends with "/"; one is added when missing.
  ConsoleSession(std::string programDir, uint8_t windowsVersion);
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;
  ~ConsoleSession();

  // ---- start-up steps, in the order the console runs them ----
  // Creates or opens both semaphores; the names of those that failed (each gets one message).
  std::vector<std::string> CreateSemaphores();
  // Reads "IVLCCOpt.dat" under the option semaphore. A missing or unreadable file (or no
  // semaphore) leaves the values of a new options object; false when the file was there but broken.
  // A semaphore not obtained in time raises ESettingsFileBusy; the options stay as they were.
  bool LoadOptions();
  // The language map and the default language's texts into both tables. Raises on a missing or
  // malformed map or file; the texts read so far stay.
  void LoadLanguages();
  // The web-server model of this Windows version, opened and enumerated. Raises when the web
  // server cannot be reached.
  void CreateWebServers();
  // "config.dat" and a record for every site (see LoadParam). A damaged file keeps what was read
  // whole before the damage, the sites still get their records, and then it raises with the text
  // of ConfigFile().Problem(): the file's name and what was wrong.
  void LoadParam();

  // ---- what pages read ----
  const std::string& ProgramDir() const { return programDir_; }
  const std::string& ConfigFileName() const { return configFileName_; }
  const std::string& OptionFileName() const { return optionFileName_; }
  uint8_t WindowsVersion() const { return windowsVersion_; }
  TIVLCCOptions& Options() { return *options_; }
  TAllSitesSecure& Config() { return *config_; }
  // Whether "config.dat" was read whole: if not, saving asks first and keeps a copy.
  ConfigFileState& ConfigFile() { return configFile_; }
  // Null until CreateWebServers succeeded.
  TWebServers* WebServers() { return webServers_.get(); }
  NamedSemaphore* ConfigSemaphore() { return configSemaphore_.get(); }
  NamedSemaphore* OptionSemaphore() { return optionSemaphore_.get(); }
  // The default language of the console table ("English" gives menus without hot-key marks).
  const std::string& DefaultLang() const { return consoleTexts_.DefaultLang(); }

  // ---- commands ----
  // One row per site of the model, in the model's order; the filter lists are read afresh.
  // Empty without a model.
  std::vector<SiteRow> SiteRows();
  // Writes the options under their semaphore (nothing without one); ESettingsFileBusy when it is
  // not obtained in time, and nothing is written.
  void SaveOptions();
  // Starts the updater of the program folder with Params ("/Manual"); does not wait. Blank
  // Params give no arguments. Nothing when it started, else the updater's path and why not.
  std::optional<std::string> CallUpdater(std::string_view params) const;
  // The update history file of the program folder.
  std::string UpdateInfoFileName() const;
  // Ends the work with the web server (the window's last step).
  void CloseWebServers();

  // "Help/" below the program folder, with its trailing "/".
  std::string HelpDir() const { return programDir_ + "Help/"; }
  std::string LanguageDir() const { return programDir_ + "Language/"; }

 private:
  std::string programDir_;
  std::string configFileName_;
  std::string optionFileName_;
  uint8_t windowsVersion_;
  std::unique_ptr<TIVLCCOptions> options_;
  std::unique_ptr<TAllSitesSecure> config_;
  ConfigFileState configFile_;
  std::unique_ptr<TWebServers> webServers_;
  SemaphoreHandle configSemaphore_;
  SemaphoreHandle optionSemaphore_;
  TMultiLangIVLCC consoleTexts_;
  TMultiLangIVLSM logTexts_;
};

}  // namespace ivl
