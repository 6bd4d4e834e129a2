// Gives site 1 of a filter configuration the filter benchmark's first Count patterns (the default
// rules among them), for the host benchmark's start-up figure with many patterns.
// usage: host_bench_patterns_config CONFIG_FILE COUNT
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "core/config/all_sites_secure.h"
#include "core/config/site_secure.h"
#include "corpus.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::atol(argv[2]) <= 0) {
    std::fprintf(stderr, "usage: host_bench_patterns_config CONFIG_FILE COUNT\n");
    return 2;
  }
  try {
    ivl::TAllSitesSecure root;
    root.LoadFromFile(argv[1]);
    ivl::TSiteSecure* site = root.FindSiteName("1");
    if (site == nullptr) {
      std::fprintf(stderr, "host_bench_patterns_config: %s has no site 1\n", argv[1]);
      return 1;
    }
    ivl::bench::SetSitePatterns(*site, ivl::bench::MakePatterns(static_cast<size_t>(std::atol(argv[2]))));
    root.SaveToFile(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "host_bench_patterns_config: %s\n", e.what());
    return 1;
  }
  return 0;
}
