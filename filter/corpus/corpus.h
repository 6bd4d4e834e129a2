// The benchmarks' and the filter tests' fixed request corpus: ordinary GET and POST requests with
// realistic header blocks of 300 to 1000 bytes, and a tenth of attacks on the default rules.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ivl {
class TSiteSecure;
}

namespace ivl::corpus {

struct BenchRequest {
  std::string method;
  std::string url;  // path, and query after "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string allRaw;  // "Name: value\r\n" for every header
  std::string physicalPath;
  bool attack = false;
};

// Count requests, the same ones for the same seed.
std::vector<BenchRequest> MakeCorpus(size_t count, uint64_t seed);

// 200 patterns: the default keywords and SQL-injection patterns, signatures of common attacks,
// and literal tokens; each with where it is tried (URL, query, headers).
struct BenchPattern {
  std::string pattern;
  bool url = true;
  bool query = true;
  bool headers = false;
  bool sql = false;  // a SQL-injection pattern (else a keyword)
};
std::vector<BenchPattern> MakePatterns(size_t count);
// Count regular expressions as rule sets write them (classes, repeats, alternatives, word
// boundaries, each built around made-up words so that no two are alike), the default rules among
// them: the list whose start-up compiles the most.
std::vector<BenchPattern> MakeRegexPatterns(size_t count);

// Replaces Site's keyword and SQL-injection lists with Patterns, each enabled and tried where it
// says.
void SetSitePatterns(TSiteSecure& site, const std::vector<BenchPattern>& patterns);

}  // namespace ivl::corpus
