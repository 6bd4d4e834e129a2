/*
 * While an instance lives, every scratch allocation by the scanning library returns null;
 * destruction restores the library's default allocator.
 */
#include "filter/prefilter/scanner_testing.h"

#include <cstdlib>

#include "filter/prefilter/hyperscan.h"

namespace ivl {

ScannerScratchFails::ScannerScratchFails() {
  hs_set_scratch_allocator([](size_t) -> void* { return nullptr; }, [](void* p) { std::free(p); });
}

ScannerScratchFails::~ScannerScratchFails() { hs_set_scratch_allocator(nullptr, nullptr); }

}  // namespace ivl
