// The prefilter's engine over compiled Hyperscan databases: a subject is scanned once per
// database, with this thread's scratch space. And whether the library this process runs with can
// be trusted to report every match at all.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "filter/prefilter/hyperscan.h"
#include "filter/prefilter/prefilter_engine.h"

namespace ivl {

// Whether the scanning library this process runs with reports every match. Some builds miss
// matches depending on where the subject lies in memory; with one of those no database is
// trusted, and its patterns are tried with PCRE2 alone. Found out once, by a scan of a set such
// a build gets wrong.
bool PrefilterScannerSound();

// A database and the rule each of its ids stands for.
struct THyperscanDatabase {
  TDatabasePtr db;
  std::vector<unsigned> rules;
};

class THyperscanScanner final : public TPrefilterEngine {
  struct Key {
    explicit Key() = default;
  };

 public:
  // The scanner over Databases (none empty, every id a database reports with its rule), or null
  // when no scratch space can be made for them. This thread's scratch is grown for them here; any
  // other thread grows its own on its first scan.
  static std::unique_ptr<THyperscanScanner> Make(std::vector<THyperscanDatabase> databases);

  // Reports each database's ids as their rules.
  void Scan(std::string_view subject, unsigned subjects,
            std::vector<TPrefilterCandidate>& out) const override;

  // For Make alone.
  THyperscanScanner(Key, std::vector<THyperscanDatabase> databases);

 private:
  // Grows Scratch to fit every database; false when Hyperscan cannot.
  bool GrowScratch(hs_scratch_t*& scratch) const;

  std::vector<THyperscanDatabase> dbs_;
  uint64_t id_;  // tells the per-thread scratch which databases it was last grown for
};

}  // namespace ivl
