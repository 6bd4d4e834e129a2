#include "console/settings/guarded_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errno_text.h"
#include "base/exceptions.h"
#include "base/last_error.h"
#include "base/program_path.h"
#include "base/replace_file.h"
#include "base/write_all.h"
#include "core/base/stream.h"
#include "core/diag/debug_trace.h"
#include "core/ipc/shared_semaphore.h"
#include "platform/ipc/scoped_lock.h"
#include "platform/services/process_spawn.h"

extern char** environ;

namespace ivl {

namespace {

// The program that compiles the filter's pattern databases (filter/prefilter/prefilter_prebuild.h).
constexpr const char* kPrebuildProgramName = "ivl-build-prefilters";

bool Guarded(NamedSemaphore* semaphore, uint32_t waitMs, const std::string& fileName,
             const char* action, const std::function<void()>& operation) {
  if (semaphore == nullptr) return false;
  const ScopedLock hold(*semaphore, waitMs);
  if (!hold)
    throw ESettingsFileBusy(
        SettingsFileBusyText(fileName, action, *semaphore, hold.Result(), waitMs));
  operation();
  return true;
}

// The whole file is written under a new name and renamed over the old one: readers (the filter
// at its start) see the old file or the new one, never a cut one.
void WriteFileReplacing(const std::string& fileName, std::string_view bytes) {
  // The umask must not narrow what the old file allowed; the owner stays when we may keep it.
  TFileReplacement file(fileName, OldFileStatus(fileName), 0644, fileName + ".new");
  if (!file.Valid())
    throw EFCreateError("Cannot create file \"" + file.TempName() + "\". " + ErrnoText(errno));
  if (!WriteAll(file.Fd(), bytes)) throw EWriteError("Stream write error: " + ErrnoText(errno));
  switch (file.Commit()) {
    case TFileReplacement::TResult::Done: return;
    case TFileReplacement::TResult::WriteFailed:
      throw EWriteError("Stream write error: " + ErrnoText(errno));
    case TFileReplacement::TResult::RenameFailed:
      throw EFCreateError("Cannot create file \"" + fileName + "\". " + ErrnoText(errno));
  }
}

// Starts the program beside the console that compiles the filter's pattern databases of the
// saved rules, so that the web host's next start reads them; detached, so the save does not wait.
// Without it, or when it fails, the filter compiles them when it starts.
void StartPrebuild(const std::string& fileName) noexcept {
  try {
    const std::string folder = ProgramFolder();
    if (folder.empty()) return;
    const std::string program = folder + kPrebuildProgramName;
    if (::access(program.c_str(), X_OK) != 0) return;
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    std::error_code ec;
    const std::string config = std::filesystem::absolute(fileName, ec).string();
    if (!SpawnDetached({program, "--config", ec ? fileName : config}, -1, environment))
      DebugOut("{} did not start: {}", program, LastErrorMessage());
  } catch (...) {
  }
}

}  // namespace

std::string SettingsFileBusyText(const std::string& fileName, const char* action,
                                 const NamedSemaphore& semaphore, WaitResult result,
                                 uint32_t waitMs) {
  return "\"" + fileName + "\" was not " + action + ": " +
         SemaphoreWaitProblem(semaphore.Name(), result, waitMs) + ". Nothing was " +
         (std::string_view(action) == "read" ? "read" : "written") + "; try again when it is free.";
}

void LoadConfigGuarded(TAllSitesSecure& config, NamedSemaphore* semaphore,
                       const std::string& fileName) {
  Guarded(semaphore, kConfigFileWaitMs, fileName, "read", [&] { config.LoadFromFile(fileName); });
}

bool SaveConfigFile(const TAllSitesSecure& config, NamedSemaphore* semaphore,
                    const std::string& fileName, ConfigFileState* state) {
  // Built in memory first: nothing on disk changes until the whole file is ready.
  TMemoryStream buffer;
  config.SaveToStream(buffer);
  const bool saved = Guarded(semaphore, kConfigFileWaitMs, fileName, "saved", [&] {
    if (state != nullptr && state->Known()) {
      // Another program may have written since the console looked: never over what it wrote.
      std::string now;
      const bool exists = ReadConfigFileNow(fileName, now);
      if (!state->Unchanged(exists, now))
        throw EConfigFileChanged("\"" + fileName +
                                 "\" was changed by another program just now; nothing was "
                                 "written over it. Save again to see the change.");
    }
    WriteFileReplacing(fileName, buffer.View());
    if (state != nullptr) {
      state->RecordFile(true, std::string(buffer.View()));
      state->RecordBaseline(config);
      state->MarkWhole();
    }
  });
  if (saved) StartPrebuild(fileName);
  return saved;
}

void SaveOptionsGuarded(const TIVLCCOptions& options, NamedSemaphore* semaphore,
                        const std::string& fileName) {
  Guarded(semaphore, kOptionFileWaitMs, fileName, "saved", [&] { options.SaveToFile(fileName); });
}

}  // namespace ivl
