// Reading a shared file mapping that something outside may cut short. A page of the view that
// lies past the file's end kills the process touching it (SIGBUS), so asking the file's length
// before every touch would cost a system call each time. Instead a small read of the view is
// tried under a SIGBUS handler of our own: it answers false where the process would have died,
// and costs no system call while the page is there. The handler is installed on the first read
// and passes every other SIGBUS on to the handler it replaced.
#pragma once

#include <cstddef>

namespace ivl::ipc_detail {

// Copies `size` bytes (at most 8) at `address` of a shared file mapping into `out`; false when
// they lie in a page past the end of the file.
bool ReadMapped(const void* address, void* out, size_t size);

}  // namespace ivl::ipc_detail
