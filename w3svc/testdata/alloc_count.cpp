// Counts the heap allocations of a process, for tests and benchmarks (loaded with LD_PRELOAD):
// every malloc, calloc, realloc and aligned allocation (operator new among them) adds one to a
// counter in the file IVL_ALLOC_COUNT_DIR/<pid>, which other processes read while it runs. After
// it, two more counters of the same file: the bytes those allocations asked for, and the bytes
// copied by calls of memcpy and memmove (copies the compiler writes inline are not seen).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" {
// glibc's own allocator entry points, which the counting wrappers forward to.
// NOLINTBEGIN(bugprone-reserved-identifier)
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
// The copies glibc's checked entry points make, which do not come back through memcpy.
void* CheckedMemcpy(void* to, const void* from, size_t size, size_t room) __asm__("__memcpy_chk");
void* CheckedMemmove(void* to, const void* from, size_t size, size_t room) __asm__("__memmove_chk");
// NOLINTEND(bugprone-reserved-identifier)
}

namespace {

enum Counter { kAllocations, kAllocatedBytes, kCopiedBytes, kCounters };
std::atomic<uint64_t> early[kCounters]{};  // before the file is mapped
std::atomic<uint64_t>* counter = early;

void Count(size_t bytes) {
  counter[kAllocations].fetch_add(1, std::memory_order_relaxed);
  counter[kAllocatedBytes].fetch_add(bytes, std::memory_order_relaxed);
}
void Copied(size_t bytes) { counter[kCopiedBytes].fetch_add(bytes, std::memory_order_relaxed); }

// No allocation in here: the path is put together by hand.
__attribute__((constructor)) void MapCounter() {
  const char* dir = std::getenv("IVL_ALLOC_COUNT_DIR");
  if (!dir) return;
  char path[4096];
  size_t n = 0;
  for (const char* c = dir; *c && n < sizeof path - 32; ++c) path[n++] = *c;
  path[n++] = '/';
  char digits[24];
  size_t d = 0;
  for (auto pid = static_cast<unsigned long>(::getpid()); pid > 0 || d == 0; pid /= 10)
    digits[d++] = static_cast<char>('0' + pid % 10);
  while (d > 0) path[n++] = digits[--d];
  path[n] = '\0';
  int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (::ftruncate(fd, sizeof early) == 0) {
    void* p = ::mmap(nullptr, sizeof early, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p != MAP_FAILED) counter = static_cast<std::atomic<uint64_t>*>(p);
  }
  ::close(fd);
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
  Count(size);
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  Count(count * size);
  return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
  Count(size);
  return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size) {
  Count(size);
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  Count(size);
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  Count(size);
  void* p = __libc_memalign(alignment, size);
  if (!p) return 12;  // ENOMEM
  *out = p;
  return 0;
}

void* memcpy(void* to, const void* from, size_t size) {
  Copied(size);
  return CheckedMemcpy(to, from, size, size);
}
void* memmove(void* to, const void* from, size_t size) {
  Copied(size);
  return CheckedMemmove(to, from, size, size);
}

}  // extern "C"
