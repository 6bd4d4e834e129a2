// What the two named locks (platform/ipc/named_mutex.h, named_semaphore.h) share about the state
// in their object file: making it fresh, and making it whole again when something outside cut the
// file short or wrote bytes over the state that no process leaves, telling so once.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/ipc/object_file.h"

namespace ivl {

// Writes a fresh state of a lock at `state` (zero bytes of the state's size); false with the last
// error set when it cannot.
using FreshState = std::function<bool(void* state)>;

// Sizes a lock's object file (its only holder has it) to `size` bytes of a fresh state: the
// lock's ObjectFile::Initialise. False with the last error set.
bool InitialiseLockFile(int fd, size_t size, const FreshState& fresh);

class LockMender {
 public:
  // noun: what the texts call the lock ("mutex", "semaphore"); size: its state's bytes.
  LockMender(const ObjectFile& file, std::string_view noun, size_t size);
  LockMender(const LockMender&) = delete;
  LockMender& operator=(const LockMender&) = delete;

  // Set once the lock is open: its name, how a mend makes its state, and what the text of a mend
  // adds after "it was made whole again" (" with its count as created...").
  void Bind(std::string_view name, FreshState fresh, std::string madeWhole);

  // Told once by the holder that makes the state whole again, and when it cannot be (then once
  // until it can). Set before the lock is used; nothing is told unless set.
  void SetOnMend(std::function<void(const std::string&)> onMend) { onMend_ = std::move(onMend); }
  void Tell(const std::string& text) const;

  // False when the file is shorter than the state (cut from outside). One system call.
  bool Intact() const;

  // Menders of this process, one at a time; the two mends below are called under it.
  std::mutex& Menders() { return mend_; }

  // Makes a file cut short whole again with a fresh state, unless another holder did so first;
  // false with the last error set when it cannot be.
  bool MendCut();
  // The same for a state written over from outside: `damaged` is asked under the object's guard
  // (where nobody mends meanwhile) whether the state is still one no process leaves.
  bool MendOverwritten(const std::function<bool()>& damaged);

 private:
  enum class Damage { Cut, Overwritten };
  bool Mend(Damage damage, const std::function<bool()>& damaged);
  std::string Overwritten() const;
  void Failed(const std::string& what, const std::string& why);

  const ObjectFile& file_;
  std::string noun_;
  size_t size_;
  std::string name_;
  FreshState fresh_;
  std::string madeWhole_;
  std::mutex mend_;
  bool failedTold_ = false;  // under mend_
  std::function<void(const std::string&)> onMend_;
};

}  // namespace ivl
