// malloc, calloc, realloc and the aligned forms are replaced here and forward to the C library's
// own entry points; the program exports them, so the loaded filter library and every shared
// library allocate through them too.
#include "bench/filter/alloc_counter.h"

#include <cstddef>
#include <cstdint>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);
}

namespace {
// Per thread: the filter runs on the measuring thread, and one shared counter would make threads
// that allocate at the same time (the prefilter's compile) wait on each other.
thread_local uint64_t t_allocations = 0;
inline void Count() { ++t_allocations; }
}  // namespace

extern "C" {

void* malloc(size_t size) {
  Count();
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  Count();
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
  Count();
  return __libc_realloc(pointer, size);
}

void free(void* pointer) { __libc_free(pointer); }

void* memalign(size_t alignment, size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size) {
  Count();
  void* pointer = __libc_memalign(alignment, size);
  if (pointer == nullptr) return 12;  // ENOMEM
  *result = pointer;
  return 0;
}

}  // extern "C"

namespace ivl::bench {

uint64_t AllocationCount() { return t_allocations; }

}  // namespace ivl::bench
