// Counts every heap allocation of the calling thread (malloc and friends, so operator new and the
// C libraries alike), for the allocations-per-request figures.
#pragma once

#include <cstdint>

namespace ivl::bench {

uint64_t AllocationCount();

}  // namespace ivl::bench
