/*
 * Writes a lock's fresh state into its object file and, through LockMender, restores that state
 * when the file was cut short or its bytes were overwritten. InitialiseLockFile resets the file to
 * the state's size, maps it and lets the caller's FreshState write the bytes. MendCut and
 * MendOverwritten both go through Mend, which takes the object file's guard, checks again whether
 * the damage is still there, builds a fresh state in zeroed memory and restores the file from it.
 * Mend then reports the outcome through onMend_. Bind must come before any mend, since the texts
 * use name_ and the mend uses fresh_.
 */
#include "platform/ipc/lock_state.h"

#include <sys/mman.h>

#include <cstddef>
#include <memory>
#include <string>

#include "base/last_error.h"
#include "platform/ipc/shared_object.h"

namespace ivl {

namespace {

// Zero bytes for a fresh state, aligned for the lock library's objects in it.
std::unique_ptr<std::max_align_t[]> ZeroState(size_t size) {
  // Rounds up to whole max_align_t units; for example, a 20-byte state with 16-byte units gets 2
  // units, or 32 bytes. make_unique of an array value-initialises them, so they start as zeros.
  return std::make_unique<std::max_align_t[]>((size + sizeof(std::max_align_t) - 1) /
                                              sizeof(std::max_align_t));
}

}  // namespace

bool InitialiseLockFile(int fd, size_t size, const FreshState& fresh) {
  if (!ipc_detail::ResetFile(fd, size)) return false;
  void* view = ipc_detail::MapFile(fd, size);
  if (view == nullptr) return false;
  const bool ok = fresh(view);
  // Saved across munmap so the caller sees the error that fresh or the mapping left, not one from
  // unmapping.
  const uint32_t error = GetLastError();
  ::munmap(view, size);
  SetLastError(error);
  return ok;
}

LockMender::LockMender(const ObjectFile& file, std::string_view noun, size_t size)
    : file_(file), noun_(noun), size_(size) {}

void LockMender::Bind(std::string_view name, FreshState fresh, std::string madeWhole) {
  name_ = std::string(name);
  fresh_ = std::move(fresh);
  madeWhole_ = std::move(madeWhole);
}

void LockMender::Tell(const std::string& text) const {
  if (onMend_) onMend_(text);
}

bool LockMender::Intact() const {
  return ipc_detail::FileLength(file_.Fd()) >= static_cast<off_t>(size_);
}

bool LockMender::MendCut() { return Mend(Damage::Cut, {}); }

bool LockMender::MendOverwritten(const std::function<bool()>& damaged) {
  return Mend(Damage::Overwritten, damaged);
}

std::string LockMender::Overwritten() const {
  return "The " + noun_ + " \"" + name_ +
         "\" had its state overwritten from outside the system (its " + std::to_string(size_) +
         " bytes were no state a process leaves)";
}

void LockMender::Failed(const std::string& what, const std::string& why) {
  // A repeated failure is told only once, until a successful mend clears the flag.
  if (failedTold_) return;
  failedTold_ = true;
  Tell(what + " and cannot be made whole again (" + why + "): it cannot be had until it can");
}

bool LockMender::Mend(Damage damage, const std::function<bool()>& damaged) {
  if (!file_.LockGuard()) {
    // Saved because building and telling the text may change the last error.
    const uint32_t error = GetLastError();
    Failed(damage == Damage::Cut ? "The " + noun_ + " \"" + name_ +
                                       "\" had its file cut short from outside the system"
                                 : Overwritten(),
           LastErrorMessage());
    SetLastError(error);
    return false;
  }
  // Another holder (another process, or another thread here) may have mended it first; under the
  // guard nobody does meanwhile.
  const off_t length = damage == Damage::Cut ? ipc_detail::FileLength(file_.Fd()) : 0;
  // A cut is judged by the length read again under the guard, so if another holder already
  // restored it to size_ bytes nothing is done and true is returned. An overwrite is judged by the
  // caller's check.
  const bool needed = damage == Damage::Cut ? length < static_cast<off_t>(size_) : damaged();
  bool mended = false;
  uint32_t error = ERROR_SUCCESS;
  if (needed) {
    const auto fresh = ZeroState(size_);
    // The state is built in process memory and handed whole to RestoreFileWith; a failing fresh_
    // skips the restore.
    mended = fresh_(fresh.get()) && ipc_detail::RestoreFileWith(file_.Fd(), fresh.get(), size_);
    // Taken before UnlockGuard, which could change it.
    error = GetLastError();
  }
  // Released before any text is told, so the callback never runs under the object's guard.
  file_.UnlockGuard();
  if (!needed) return true;
  const std::string what = damage == Damage::Cut
                               ? "The " + noun_ + " \"" + name_ + "\" had its file cut short to " +
                                     std::to_string(length) + " of its " + std::to_string(size_) +
                                     " bytes from outside the system"
                               : Overwritten();
  if (mended) {
    // Re-arms the failure text so a later failure is told again.
    failedTold_ = false;
    Tell(what + "; it was made whole again" + madeWhole_ + " and whoever held it has lost it");
    return true;
  }
  Failed(what, SysErrorMessageText(error));
  SetLastError(error);
  return false;
}

}  // namespace ivl
