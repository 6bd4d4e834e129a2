// The holder count behind every named object: a file in the runtime directory, held by an open
// file description lock (a shared lock on byte 0 per holder). Creating takes a guard lock
// (byte 1) so create-or-open and the last close never interleave. A create that can take the
// exclusive lock on byte 0 is the only holder and (re)initialises the object; that is also what
// happens to a file left behind by holders that crashed, since the kernel drops their locks.
// The last holder to close removes the file, unless the object asks to be kept (SetRetain).
// Descriptors are close-on-exec; a child forked without exec shares its parent's holds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace ivl {

// How long an open, a close or a mend waits for an object's guard. Others hold it for
// microseconds; a process that keeps a lock on the file must not stop every user of the object:
// past this the open or mend fails with ERROR_SHARING_VIOLATION (the error's detail names the
// holder when the system can), and a close leaves the file for the next create.
inline constexpr uint32_t kGuardWaitMs = 500;

class ObjectFile {
 public:
  enum class Mode { CreateOrOpen, OpenExisting };

  // Called with the descriptor while this holder is the only one: size and fill the file.
  // Returns false (with the last error set) when the object cannot be initialised.
  using Initialise = std::function<bool(int fd)>;

  ObjectFile() = default;
  ObjectFile(ObjectFile&& other) noexcept;
  ObjectFile& operator=(ObjectFile&& other) noexcept;
  ObjectFile(const ObjectFile&) = delete;
  ObjectFile& operator=(const ObjectFile&) = delete;
  ~ObjectFile();

  // kind is the file prefix of the object type ("sem", "mtx", "map"...). On success the last
  // error is ERROR_ALREADY_EXISTS (183) when another holder has the object open now, else 0.
  // OpenExisting fails with ERROR_FILE_NOT_FOUND (2) when nobody holds the object.
  // Other failures: ERROR_SHARING_VIOLATION (a lock on the file kept past kGuardWaitMs),
  // ERROR_INVALID_NAME, ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND...
  bool Open(std::string_view kind, std::string_view name, Mode mode, const Initialise& initialise);
  // Releases this hold; the last holder removes the file unless the retain check says to keep it.
  void Close();
  // Asked by the last holder as it closes, while no other process can open the object: true keeps
  // the file for the next holder (whose create finds it with no holder, see Initialise).
  void SetRetain(std::function<bool()> retain) { retain_ = std::move(retain); }

  // The guard around open and close, also taken by a holder that re-makes the object's state in
  // place (a file cut short from outside): no open, close or other such holder runs meanwhile.
  // Open file description locks: two threads on one ObjectFile are not kept apart by it.
  // Waits at most kGuardWaitMs; false with the last error set (see Open).
  bool LockGuard() const;
  void UnlockGuard() const;

  bool IsOpen() const { return fd_ >= 0; }
  bool Existed() const { return existed_; }
  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }

 private:
  int fd_ = -1;
  bool existed_ = false;
  std::string path_;
  std::function<bool()> retain_;
};

// The path of an object file: runtime dir + "/" + kind + "." + encoded name; empty when invalid.
std::string ObjectFilePath(std::string_view kind, std::string_view name);

}  // namespace ivl
