// Helpers for the objects that live in a mapped object file (semaphore, mutex).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <ctime>

#include "platform/base/last_error.h"

namespace ivl::ipc_detail {

// Sizes the (locked, fresh) object file to `size` zero bytes.
inline bool ResetFile(int fd, size_t size) {
  if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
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

}  // namespace ivl::ipc_detail
