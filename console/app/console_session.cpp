/*
 * Holds the console's paths, options, configuration, web-server model, settings-file semaphores
 * and text tables. The constructor derives the file names from the program folder. Start-up calls
 * CreateSemaphores, LoadOptions, LoadLanguages, CreateWebServers and LoadParam in that order, and
 * the later steps use the semaphores and model made by the earlier ones. Option reads and writes
 * go through the option semaphore, and the configuration is read under its own semaphore.
 */
#include "console/app/console_session.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/exceptions.h"
#include "console/base/program_dir.h"
#include "console/iis/create_iis_object.h"
#include "console/iis/filter_install.h"
#include "console/settings/guarded_files.h"
#include "console/settings/load_param.h"
#include "console/update/call_raz_updater.h"
#include "console/update/update_info.h"
#include "core/diag/debug_trace.h"

namespace ivl {

ConsoleSession::ConsoleSession(std::string programDir, uint8_t windowsVersion)
    : programDir_(std::move(programDir)),
      windowsVersion_(windowsVersion),
      options_(std::make_unique<TIVLCCOptions>()),
      config_(std::make_unique<TAllSitesSecure>()) {
  // "C:/Prog" becomes "C:/Prog/", and an empty folder becomes "/", which gives "/config.dat".
  if (programDir_.empty() || programDir_.back() != '/') programDir_ += '/';
  configFileName_ = programDir_ + kConfigFileName;
  optionFileName_ = programDir_ + kOptionFileName;
}

ConsoleSession::~ConsoleSession() = default;

std::vector<std::string> ConsoleSession::CreateSemaphores() {
  std::vector<std::string> failed;
  // Both semaphores are attempted even when the first fails, so every failure is reported.
  if (!CreateSharedSemaphore(configSemaphore_, kConfigFileSemaphore))
    failed.emplace_back(kConfigFileSemaphore);
  if (!CreateSharedSemaphore(optionSemaphore_, kOptionFileSemaphore))
    failed.emplace_back(kOptionFileSemaphore);
  return failed;
}

bool ConsoleSession::LoadOptions() {
  NamedSemaphore* semaphore = optionSemaphore_.get();
  // With no semaphore or no file, the options keep the values they already have and the call
  // reports success.
  if (semaphore == nullptr || !std::filesystem::is_regular_file(optionFileName_)) return true;
  const WaitResult waited = semaphore->Wait(kOptionFileWaitMs);
  if (waited != WaitResult::Signaled)
    throw ESettingsFileBusy(
        SettingsFileBusyText(optionFileName_, "read", *semaphore, waited, kOptionFileWaitMs));
  bool ok = true;
  // Loading into a separate object keeps half-read values out; on failure the options are reset to
  // new defaults and the result is false.
  auto loaded = std::make_unique<TIVLCCOptions>();
  try {
    loaded->LoadFromFile(optionFileName_);
    options_ = std::move(loaded);
  } catch (const std::exception& e) {
    DebugOut("IVLCCOpt.dat not read: {}", e.what());
    options_ = std::make_unique<TIVLCCOptions>();
    ok = false;
  }
  // The semaphore is released on both paths because only std::exception is caught inside the try.
  semaphore->Release();
  return ok;
}

void ConsoleSession::LoadLanguages() {
  // Both tables read the same language map, and each then loads the file of its own default
  // language.
  const std::string map = LanguageDir() + "LangMap.xml";
  consoleTexts_.LoadLangMap(map);
  logTexts_.LoadLangMap(map);
  consoleTexts_.LoadLangFile(LanguageDir() +
                             consoleTexts_.GetLangFileName(consoleTexts_.DefaultLang()));
  logTexts_.LoadLangFile(LanguageDir() + logTexts_.GetLangFileName(logTexts_.DefaultLang()));
}

void ConsoleSession::CreateWebServers() { CreateIISObjct(webServers_, windowsVersion_); }

void ConsoleSession::LoadParam() {
  ivl::LoadParam(windowsVersion_, webServers_.get(), *config_, configSemaphore_.get(),
                 configFileName_, &configFile_);
  // LoadParam has already filled what it could and made the site records, so the raise comes after
  // the model is usable.
  if (!configFile_.Whole()) throw Exception(configFile_.Problem());
}

std::vector<SiteRow> ConsoleSession::SiteRows() {
  std::vector<SiteRow> rows;
  if (!webServers_) return rows;
  rows.reserve(static_cast<size_t>(webServers_->Count()));
  for (int32_t i = 0; i < webServers_->Count(); ++i) {
    TWebServer* server = webServers_->Get(i);
    if (server == nullptr) continue;
    // Built the same way as ListSites, but into SiteRow; the filter lists are read on every call.
    rows.push_back({server->SiteID(), server->GetComment(), HasFilter(server, kRequestFilterName)});
  }
  return rows;
}

void ConsoleSession::SaveOptions() {
  SaveOptionsGuarded(*options_, optionSemaphore_.get(), optionFileName_);
}

std::optional<std::string> ConsoleSession::CallUpdater(std::string_view params) const {
  const std::string program = programDir_ + kUpdaterProgram;
  // A result of zero or more means the updater started; otherwise errno describes the failure.
  if (StartDetachedProgram(program, params) >= 0) return std::nullopt;
  return program + ": " + std::generic_category().message(errno);
}

std::string ConsoleSession::UpdateInfoFileName() const { return programDir_ + kUpdateInfoFileName; }

void ConsoleSession::CloseWebServers() {
  DebugOut("Free WebServers");
  // Close runs only when the model exists, so calling this before CreateWebServers has succeeded
  // does nothing.
  if (webServers_) webServers_->Close();
}

}  // namespace ivl
