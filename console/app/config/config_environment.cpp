/*
 * Decides whether the configuration file may be written, and writes it. ConfigEnvironment's three
 * outside calls use the injected functions when they are set, and the real resolver, service
 * restart and report reader otherwise. PrepareConfigWrite first reads the file under its named
 * semaphore and compares it with the ConfigFileState kept from the last read or write. An
 * unchanged file goes on to the damaged-file question. A changed one becomes a ConfigConflict
 * whose answer takes the file in, keeps a copy and writes over it, or stops. The failure texts
 * collect in the caller's error vector.
 */
#include "console/app/config/config_environment.h"

#include <ctime>

#include "console/settings/config_changes.h"
#include "console/settings/guarded_files.h"
#include "console/settings/load_param.h"
#include "core/svc/service_utils.h"
#include "core/util/host_to_ipv4.h"
#include "platform/ipc/runtime_dir.h"
#include "platform/ipc/scoped_lock.h"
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

// When there are no unsaved changes, the question says "(nothing)" and the take-in line ends
// without mentioning dropped changes.
std::string ConfigConflict::Question() const {
  std::string text =
      "\"" + fileName + "\" was changed by another program since the console read it";
  if (!readable) text += ", and cannot be read whole now";
  text += ".\n\nChanged in the file:";
  if (fileChanges.empty()) text += "\n  (nothing the console shows)";
  for (const std::string& line : fileChanges) text += "\n  " + line;
  text += "\n\nNot saved in the console yet:";
  if (unsavedChanges.empty()) text += "\n  (nothing)";
  for (const std::string& line : unsavedChanges) text += "\n  " + line;
  text += "\n\nTake the file in: the console reads it again";
  text += unsavedChanges.empty() ? "." : " and its unsaved changes above are dropped.";
  text += "\nWrite over it: the console writes its configuration; the other file is kept as \"" +
          copyName + "\".\nCancel: nothing is written.";
  return text;
}

namespace {

// The damaged-file question of a file that did not change since it was read.
bool MayWriteDamaged(const ConfigEnvironment& env, std::vector<std::string>& errors) {
  // With no file state, or a file that was read whole, there is nothing to confirm.
  if (env.configFileState == nullptr || env.configFileState->Whole()) return true;
  // The copy's name is built from the current time.
  const std::string copy = DamagedCopyName(env.configFileName, std::time(nullptr));
  const std::string question =
      "\"" + env.configFileName + "\" was not read whole when the console started:\n" +
      env.configFileState->Problem() +
      "\n\nSaving writes the rules the console shows now over it. The old file is kept as \"" +
      copy + "\". Save?";
  // An unset confirmReplace counts as a "no".
  if (!env.confirmReplace || !env.confirmReplace(question)) {
    errors.push_back("\"" + env.configFileName +
                     "\" was not saved and nothing was changed: it was not read whole, and "
                     "writing over it was declined.");
    return false;
  }
  // If the copy cannot be kept, the write is refused, so the old file is never lost.
  try {
    KeepDamagedCopy(env.configFileName, copy);
  } catch (const std::exception& e) {
    errors.push_back("\"" + env.configFileName +
                     "\" was not saved and nothing was changed: " + e.what());
    return false;
  }
  return true;
}

std::string NotSaved(const ConfigEnvironment& env, const std::string& why) {
  return "\"" + env.configFileName + "\" was not saved and nothing was changed: " + why;
}

}  // namespace

// Returns kStop after pushing one text onto errors.
WritePermit PrepareConfigWrite(const ConfigEnvironment& env, std::vector<std::string>& errors) {
  ConfigFileState* state = env.configFileState;
  // Without a known file state or a configuration to compare, the conflict check is skipped and
  // only the damaged-file question remains.
  if (state == nullptr || !state->Known() || env.allSitesSecure == nullptr)
    return MayWriteDamaged(env, errors) ? WritePermit::kWrite : WritePermit::kStop;
  std::string now;
  bool exists = false;
  {
    // Read under the semaphore: never half of another program's write.
    if (env.configSemaphore == nullptr) {
      errors.push_back(NotSaved(env, "its semaphore is missing."));
      return WritePermit::kStop;
    }
    // The lock lives only inside this block, so it is released before the administrator is asked
    // anything.
    const ScopedLock hold(*env.configSemaphore, kConfigFileWaitMs);
    if (!hold) {
      errors.push_back(SettingsFileBusyText(env.configFileName, "saved", *env.configSemaphore,
                                            hold.Result(), kConfigFileWaitMs));
      return WritePermit::kStop;
    }
    try {
      exists = ReadConfigFileNow(env.configFileName, now);
    } catch (const std::exception& e) {
      errors.push_back(NotSaved(env, e.what()));
      return WritePermit::kStop;
    }
  }
  // If the disk matches what the state recorded, no conflict exists.
  if (state->Unchanged(exists, now))
    return MayWriteDamaged(env, errors) ? WritePermit::kWrite : WritePermit::kStop;

  ConfigConflict conflict;
  conflict.fileName = env.configFileName;
  conflict.copyName = ChangedCopyName(env.configFileName, std::time(nullptr));
  TAllSitesSecure before;
  TAllSitesSecure after;
  if (state->Existed()) LoadConfigBytes(before, state->Bytes());
  // readable stays true for a deleted file; otherwise it reports whether the new bytes loaded
  // whole.
  if (exists) conflict.readable = LoadConfigBytes(after, now);
  if (!exists) {
    conflict.fileChanges.push_back("the file was deleted");
  } else if (!state->Existed()) {
    // A new file: its sites, not every default rule it starts with.
    conflict.fileChanges.push_back("the file was made (there was none when the console read it)");
    // The new file's settings are copied into before and its sites are cleared, so the description
    // lists only the sites it added.
    before.Assign(after);
    before.Sites().Clear();
    for (std::string& line : DescribeConfigChanges(before, after))
      conflict.fileChanges.push_back(std::move(line));
  } else {
    conflict.fileChanges = DescribeConfigChanges(before, after);
  }
  TAllSitesSecure baseline;
  state->LoadBaseline(baseline);
  // The unsaved changes compare the state's baseline with the configuration in memory, for example
  // "site 1: keyword pattern "evil" added".
  conflict.unsavedChanges = DescribeConfigChanges(baseline, *env.allSitesSecure);

  const ConflictAnswer answer =
      env.resolveConflict ? env.resolveConflict(conflict) : ConflictAnswer::kCancel;
  switch (answer) {
    case ConflictAnswer::kTakeIn:
      try {
        // As at start-up: every site of the web server gets its record again.
        if (!exists) env.allSitesSecure->Assign(TAllSitesSecure());
        // Reloading replaces the console's unsaved changes with the file's contents.
        LoadParam(env.windowsVersion, env.webServers, *env.allSitesSecure, env.configSemaphore,
                  env.configFileName, state);
        // Records that no file exists, so the next check compares against a missing file.
        if (!exists) state->RecordFile(false, {});
      } catch (const std::exception& e) {
        errors.push_back(NotSaved(env, std::string("it could not be read again: ") + e.what()));
        return WritePermit::kStop;
      }
      return WritePermit::kTakenIn;
    case ConflictAnswer::kWriteOver:
      // A deleted file has nothing to keep.
      if (exists) {
        try {
          KeepDamagedCopy(env.configFileName, conflict.copyName);
        } catch (const std::exception& e) {
          errors.push_back(NotSaved(env, e.what()));
          return WritePermit::kStop;
        }
      }
      // Seen and kept: that is the file the write may now replace.
      state->RecordFile(exists, std::move(now));
      // Marking the state whole means the damaged-file question is not asked for this file again.
      state->MarkWhole();
      return WritePermit::kWrite;
    case ConflictAnswer::kCancel: break;
  }
  // Cancel, and any unexpected answer, ends here.
  errors.push_back(NotSaved(env,
                            "it was changed by another program since the console read it, "
                            "and neither taking it in nor writing over it was chosen."));
  return WritePermit::kStop;
}

// kTakenIn also gives false: the configuration was reloaded and nothing should be written.
bool MayWriteConfigFile(const ConfigEnvironment& env, std::vector<std::string>& errors) {
  return PrepareConfigWrite(env, errors) == WritePermit::kWrite;
}

bool WriteConfigFile(const ConfigEnvironment& env, std::vector<std::string>& errors) {
  try {
    // A false result means the semaphore was not obtained.
    if (SaveConfigFile(*env.allSitesSecure, env.configSemaphore, env.configFileName,
                       env.configFileState))
      return true;
    errors.push_back("\"" + env.configFileName +
                     "\" was not saved: its semaphore could not be obtained.");
  } catch (const ESettingsFileBusy& e) {
    // The busy exception's text already names the file and the semaphore, so it is kept as it is;
    // other exceptions get the file-name prefix.
    errors.emplace_back(e.what());
  } catch (const std::exception& e) {
    errors.push_back("\"" + env.configFileName + "\" was not saved: " + e.what());
  }
  return false;
}

}  // namespace ivl
