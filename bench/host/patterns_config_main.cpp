// Gives site 1 of a filter configuration the filter benchmark's first Count patterns (the default
// rules among them), or its first Count regular expressions, for the host benchmark's start-up
// figures with many patterns.
// usage: host_bench_patterns_config CONFIG_FILE COUNT [patterns|regexes]
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "core/config/all_sites_secure.h"
#include "core/config/site_secure.h"
#include "filter/corpus/corpus.h"

int main(int argc, char** argv) {
  const std::string_view kind = argc > 3 ? argv[3] : "patterns";
  if (argc < 3 || argc > 4 || std::atol(argv[2]) <= 0 ||
      (kind != "patterns" && kind != "regexes")) {
    std::fprintf(stderr,
                 "usage: host_bench_patterns_config CONFIG_FILE COUNT [patterns|regexes]\n");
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
    const auto count = static_cast<size_t>(std::atol(argv[2]));
    ivl::corpus::SetSitePatterns(*site, kind == "regexes" ? ivl::corpus::MakeRegexPatterns(count)
                                                          : ivl::corpus::MakePatterns(count));
    root.SaveToFile(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "host_bench_patterns_config: %s\n", e.what());
    return 1;
  }
  return 0;
}
