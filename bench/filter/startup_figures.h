// filter_bench startup [list]: the start-up figures beside libmodsecurity (startup_figures.cpp).
#pragma once

#include <string_view>

namespace ivl::bench {

// Prints the figures of every list, or of the one named Only. Settings: IVL_BENCH_STARTS (starts
// a figure is the median of, 3), IVL_BENCH_LARGE_STARTS (the same for the largest list, 1),
// IVL_BENCH_WORKERS (4), IVL_BENCH_LARGEST (the size of the largest list, 20000).
int StartUpFigures(std::string_view only);

// Removes the compiled prefilter databases the filter keeps in the runtime directory, so that the
// next start compiles.
void ForgetCompiledPrefilters();

}  // namespace ivl::bench
