// How many processors this process may run on.
#pragma once

#include <cstddef>

namespace ivl {

// The processors in the calling thread's affinity mask (what taskset or a cpuset leaves it), at
// least one. More threads than this only take turns on the same processors.
std::size_t UsableProcessors() noexcept;

}  // namespace ivl
