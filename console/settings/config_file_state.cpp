/*
 * Reads the settings file under a named semaphore and keeps as much of it as was read whole.
 * LoadConfigKeepingWhole takes the lock, and LoadKeepingWhole reads the bytes and records them in
 * the state. It parses them into a section tree and drops the site the damage cut. It then
 * converts the tree, dropping the site whose conversion failed, and builds one message. The state
 * is then marked whole or damaged. The rest keeps a saved-bytes baseline of the configuration,
 * reads the file as it is now, and names and makes dated copies beside it.
 */
#include "console/settings/config_file_state.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/exceptions.h"
#include "console/settings/guarded_files.h"
#include "core/base/kst_base.h"
#include "core/base/stream.h"
#include "core/diag/debug_trace.h"
#include "platform/ipc/scoped_lock.h"

namespace ivl {

namespace {

constexpr const char* kSiteList = "SecureList";

std::string SiteNameOf(const TKSTSection& site) {
  const std::string name = site.Values().ReadString("SiteName", "");
  return name.empty() ? std::string("(its name was not read)") : name;
}

std::string SitesText(int32_t count) {
  return count == 1 ? std::string("The 1 site") : "The " + std::to_string(count) + " sites";
}

// Reads the file; on damage keeps the whole part and says what was wrong ("" when whole).
std::string LoadKeepingWhole(TAllSitesSecure& config, const std::string& fileName,
                             ConfigFileState& state) {
  const std::string quoted = "\"" + fileName + "\"";
  std::string bytes;
  try {
    // A read failure returns before RecordFile, so the state keeps whatever it recorded before.
    bytes = ReadWholeFile(fileName);
  } catch (const std::exception& e) {
    return quoted + " could not be read: " + e.what();
  }
  // The raw bytes are recorded even when damaged, so a later change by another program is still
  // measured against this read.
  state.RecordFile(true, bytes);
  TMemoryStream stream(bytes);
  TKSTFile file;
  std::string problem;
  try {
    file.LoadFromStream(stream);
  } catch (const EStreamError& e) {
    problem = quoted + " could not be read whole: " + e.what() + " at byte " +
              std::to_string(stream.GetPosition()) + " of " + std::to_string(bytes.size()) +
              " (the file is cut short or damaged).";
  }
  // The read stops where the damage is: the last section at each level is the one it fell in.
  // The sites come last in the root, so when their list was reached, its last site is cut.
  TKSTSection* sites = file.FindSection(kSiteList);
  // The list being the root's last section shows the read reached it, so its last site is the one
  // the damage fell in. That site is removed before conversion so it cannot come back half-read.
  if (!problem.empty() && sites != nullptr && file.Count() > 0 &&
      file.Get(file.Count() - 1) == sites && sites->Count() > 0) {
    TKSTSection* cut = sites->Get(sites->Count() - 1);
    problem += " The site " + SiteNameOf(*cut) + " lies where the damage is and was not kept.";
    sites->RemoveSection(cut);
  }
  if (!problem.empty() && sites == nullptr) problem += " No site was read before the damage.";
  // A value that does not convert ends the load in the site being read: that one is dropped.
  TAllSitesSecure loaded;
  // Conversion is a second stage: a value that fails to convert throws with the sites converted so
  // far in Loaded. The last of them is the one that failed.
  try {
    loaded.LoadFromSection(file);
  } catch (const std::exception& e) {
    std::string where = ".";
    if (loaded.Sites().Count() > 0) {
      const TSiteSecure* last = loaded.Sites().Get(loaded.Sites().Count() - 1);
      where =
          " in the site " +
          (last->SiteName().empty() ? std::string("(its name was not read)") : last->SiteName()) +
          ", which was not kept.";
      loaded.Sites().Remove(last);
    }
    // When the parse went well, the message starts here with the file's name; otherwise it joins
    // the parse message after a blank.
    problem += (problem.empty() ? quoted + " could not be read whole: " : std::string(" ")) +
               e.what() + where;
  }
  if (!problem.empty())
    problem += " " + SitesText(loaded.Sites().Count()) +
               " read whole before it were kept; a site of the web server without rules gets "
               "the default rules. The file is not saved over without asking, and a copy of it "
               "is kept first.";
  // The kept sites replace Config even when there was damage.
  config.Assign(loaded);
  return problem;
}

}  // namespace

void LoadConfigKeepingWhole(TAllSitesSecure& config, NamedSemaphore* semaphore,
                            const std::string& fileName, ConfigFileState& state) {
  // Without a semaphore, neither Config nor State is touched.
  if (semaphore == nullptr) return;
  const ScopedLock hold(*semaphore, kConfigFileWaitMs);
  // The lock is waited for at most kConfigFileWaitMs; a false hold means it was not obtained, and
  // the file is not opened.
  if (!hold) {
    // Nothing of the file is known: like a damaged one, it is not saved over without asking.
    state.MarkDamaged(
        SettingsFileBusyText(fileName, "read", *semaphore, hold.Result(), kConfigFileWaitMs) +
        " No site of it was kept; a site of the web server without rules gets the "
        "default rules. The file is not saved over without asking, and a copy of "
        "it is kept first.");
    DebugOut("config.dat not read: {}", state.Problem());
    return;
  }
  const std::string problem = LoadKeepingWhole(config, fileName, state);
  if (problem.empty()) {
    state.MarkWhole();
  } else {
    DebugOut("config.dat not read whole: {}", problem);
    state.MarkDamaged(problem);
  }
}

void ConfigFileState::RecordBaseline(const TAllSitesSecure& config) {
  TMemoryStream stream;
  config.SaveToStream(stream);
  // The baseline is kept as saved bytes and rebuilt by LoadBaseline.
  baseline_.assign(stream.View());
}

void ConfigFileState::LoadBaseline(TAllSitesSecure& config) const {
  TAllSitesSecure loaded;
  // An empty baseline gives a default configuration.
  if (!baseline_.empty()) {
    TMemoryStream stream(baseline_);
    loaded.LoadFromStream(stream);
  }
  config.Assign(loaded);
}

bool ReadConfigFileNow(const std::string& fileName, std::string& bytes) {
  std::error_code ec;
  // Only a clean "does not exist" answer returns false. If the check itself fails, ReadWholeFile
  // runs and raises its own error.
  if (!std::filesystem::exists(fileName, ec) && !ec) {
    bytes.clear();
    return false;
  }
  bytes = ReadWholeFile(fileName);
  return true;
}

namespace {

std::string CopyName(const std::string& fileName, std::time_t now, const char* kind) {
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  // "yyyymmdd-hhmmss" is 15 characters plus the terminator, well within 32.
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = fileName + kind + stamp;
  std::string name = base;
  std::error_code ec;
  // The suffix starts at "-2" and counts up until a name that does not exist is found.
  for (int n = 2; std::filesystem::exists(name, ec); ++n) name = base + "-" + std::to_string(n);
  return name;
}

}  // namespace

std::string DamagedCopyName(const std::string& fileName, std::time_t now) {
  return CopyName(fileName, now, ".bad-");
}

std::string ChangedCopyName(const std::string& fileName, std::time_t now) {
  return CopyName(fileName, now, ".other-");
}

void KeepDamagedCopy(const std::string& fileName, const std::string& copyName) {
  std::error_code ec;
  // copy_options::none makes the copy fail when CopyName exists, so an earlier copy is never
  // overwritten.
  if (!std::filesystem::copy_file(fileName, copyName, std::filesystem::copy_options::none, ec))
    throw EFCreateError("Cannot keep a copy of \"" + fileName + "\" as \"" + copyName +
                        "\": " + ec.message());
}

}  // namespace ivl
