// Touching a shared file mapping that something outside may cut short. A page of the view that
// lies past the file's end kills the process touching it (SIGBUS), so asking the file's length
// before every touch would cost a system call each time, and would still leave the time between
// the question and the touch. Instead every touch runs under a SIGBUS handler of our own: it
// answers false where the process would have died, and costs no system call while the pages are
// there. The handler is installed on the first touch and passes every other SIGBUS on to the
// handler it replaced.
#pragma once

#include <cstddef>
#include <type_traits>

namespace ivl::ipc_detail {

// Copies `size` bytes (at most 8) at `address` of a shared file mapping into `out`; false when
// they lie in a page past the end of the file.
bool ReadMapped(const void* address, void* out, size_t size);

// Copies `size` bytes out of, into or within a shared file mapping (the ranges may overlap);
// false when a page past the end of the file was met, and then only part may have been copied.
bool CopyFromMapped(void* out, const void* mapped, size_t size);
bool CopyToMapped(void* mapped, const void* in, size_t size);
bool MoveInMapped(void* to, const void* from, size_t size);

// Runs body(context) with every touch of a mapping guarded: false when one met a page past the
// end of its file; the body is then left where it was. So the body may only touch memory (copy,
// compare, atomics): no allocation, no lock, no call that must run to its end.
bool RunGuarded(void (*body)(void*), void* context);

template <class Body>
bool Guarded(Body&& body) {
  return RunGuarded(
      [](void* context) { (*static_cast<std::remove_reference_t<Body>*>(context))(); }, &body);
}

}  // namespace ivl::ipc_detail
