// The engines the benchmark drives over the corpus: the filter library through HttpFilterProc
// (with a minimal host context per request), and libmodsecurity 3.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "filter/corpus/corpus.h"

namespace ivl {
class TSiteSecure;
}

namespace ivl::bench {

using corpus::BenchPattern;
using corpus::BenchRequest;
using corpus::MakeCorpus;
using corpus::MakePatterns;
using corpus::MakeRegexPatterns;
using corpus::SetSitePatterns;

class Engine {
 public:
  virtual ~Engine() = default;
  // Takes the corpus (outside the measured time; the host's work per request is in Check).
  virtual void Prepare(const std::vector<BenchRequest>& corpus) = 0;
  // Runs request Index through the engine, with what the host does to hand it over (server
  // variables, headers); true when it was blocked.
  virtual bool Check(size_t index) = 0;
  // Called between passes over the corpus (outside the measured time).
  virtual void BetweenPasses() {}
  // How long the engine took to start with its rules.
  virtual double StartSeconds() const { return 0; }
};

// CV_VORNEX.so from its build folder, loaded from a temporary copy with a "config.dat" of one
// protected site "1" whose rules Configure sets.
std::unique_ptr<Engine> MakeFilterEngine(void (*configure)(TSiteSecure& site));

// libmodsecurity with the given rules text, and rule files loaded after it. WithBody also runs
// the request-body phase (for rule sets that decide there).
std::unique_ptr<Engine> MakeModSecEngine(const std::string& rules,
                                         const std::vector<std::string>& files, bool withBody);

// The site's method allow-list, keyword and SQL-injection patterns written as ModSecurity rules:
// the same subjects (decoded path, decoded query, headers), the same order, caseless.
std::string ModSecRulesFor(const TSiteSecure& site);

}  // namespace ivl::bench
