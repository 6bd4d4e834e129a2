/*
 * Counts the processors the calling thread may run on, never fewer than one.
 */
#include "base/processors.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace ivl {

std::size_t UsableProcessors() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
  }
  // This is the fallback. hardware_concurrency may report 0, hence the floor of one.
  return std::max(1U, std::thread::hardware_concurrency());
}

}  // namespace ivl
