// Helpers for the objects that live in a mapped object file (semaphore, mutex, mapping).
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "base/last_error.h"

namespace ivl::ipc_detail {

// Reserves the space of the first `size` bytes of an object file. A page of a mapped file that
// the file system cannot find room for kills the process writing it (SIGBUS); reserved, every
// write through the mapping lands. Cheap for a file already reserved. ERROR_DISK_FULL when the
// file system is full.
inline bool ReserveFile(int fd, size_t size) {
  int rc = 0;
  do {
    rc = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
  } while (rc == EINTR);
  if (rc != 0) {
    SetLastError(ErrnoToErrorCode(rc));
    return false;
  }
  return true;
}

// Sizes the (locked, fresh) object file to `size` zero bytes, all of them reserved.
inline bool ResetFile(int fd, size_t size) {
  if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return ReserveFile(fd, size);
}

// The current length of an open file, -1 when it cannot be had: one cheap call, for checks on
// every access of a mapping whose file something outside may cut short.
inline off_t FileLength(int fd) { return ::lseek(fd, 0, SEEK_END); }

// Gives a file cut short from outside its length back (zero bytes where it was cut, no byte before
// the cut changed) and reserves its space; false with the last error set when it cannot.
inline bool RestoreFile(int fd, size_t size) {
  if (FileLength(fd) < static_cast<off_t>(size) && ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return ReserveFile(fd, size);
}

// Gives a lock's file cut short from outside its length back with `state` (a fresh state of
// `size` bytes) as its content, in one write: a process that maps the file finds it short until
// the whole fresh state is there (and so mends it, or waits for whoever does), never a state of
// zeros or half made. False with the last error set, the file as short as it was, when it cannot.
inline bool RestoreFileWith(int fd, const void* state, size_t size) {
  const off_t length = FileLength(fd);
  ssize_t written = -1;
  do {
    written = ::pwrite(fd, state, size, 0);
  } while (written < 0 && errno == EINTR);
  if (written != static_cast<ssize_t>(size)) {
    if (written >= 0) errno = EFBIG;  // cut off by a file size limit
    SetLastErrorFromErrno();
    if (length >= 0) (void)::ftruncate(fd, length);
    return false;
  }
  return ReserveFile(fd, size);
}

// Maps `size` bytes of the object file shared; nullptr with the last error set.
inline void* MapFile(int fd, size_t size) {
  void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) {
    SetLastErrorFromErrno();
    return nullptr;
  }
  return view;
}

// Maps the state of an object whose file Open just returned. A file shorter than the state (cut
// short from outside) is mapped whole all the same: nothing of it may be touched until it is made
// whole again. On success the last error Open left (183 or 0) stays.
inline void* MapOpenedState(int fd, size_t size) {
  const uint32_t openResult = GetLastError();
  const off_t length = FileLength(fd);
  if (length < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // A file made before its space was reserved at creation gets it now.
  if (static_cast<size_t>(length) >= size && !ReserveFile(fd, size)) return nullptr;
  void* view = MapFile(fd, size);
  if (view == nullptr) return nullptr;
  SetLastError(openResult);
  return view;
}

// Initialises a robust, process-shared mutex of the given type in a mapped object file.
// Returns the pthread error (0 on success).
inline int InitSharedMutex(pthread_mutex_t* mutex, int type = PTHREAD_MUTEX_DEFAULT) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  // Robust: an owner that dies hands the mutex to the next waiter as abandoned.
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&attr, type);
  const int rc = pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  return rc;
}

// The monotonic deadline timeoutMs from now.
inline timespec DeadlineAfter(uint32_t timeoutMs) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  now.tv_sec += static_cast<time_t>(timeoutMs / 1000);
  now.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (now.tv_nsec >= 1000000000L) {
    now.tv_sec += 1;
    now.tv_nsec -= 1000000000L;
  }
  return now;
}

// Whether the monotonic clock has reached `deadline`; whether `a` comes before `b`.
inline bool Passed(const timespec& deadline) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec > deadline.tv_sec ||
         (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

inline bool Before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace ivl::ipc_detail
