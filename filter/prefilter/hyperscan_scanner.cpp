#include "filter/prefilter/hyperscan_scanner.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <new>
#include <stdexcept>

#include "filter/prefilter/prefilter_compile.h"

namespace ivl {
namespace {

std::atomic<uint64_t> g_nextDatabaseId{1};

// This thread's scratch space, grown for the last databases it scanned.
struct ThreadScratch {
  hs_scratch_t* scratch = nullptr;
  uint64_t grownFor = 0;
  ThreadScratch() = default;
  ThreadScratch(const ThreadScratch&) = delete;
  ThreadScratch& operator=(const ThreadScratch&) = delete;
  ~ThreadScratch() { hs_free_scratch(scratch); }
};

ThreadScratch& Scratch() {
  thread_local ThreadScratch scratch;
  return scratch;
}

struct ScanTarget {
  std::vector<TPrefilterCandidate>* out;
  const std::vector<unsigned>* rules;  // of the database being scanned
  unsigned subjects;
};

int OnMatch(unsigned int id, unsigned long long, unsigned long long, unsigned int, void* context) {
  auto* target = static_cast<ScanTarget*>(context);
  const std::vector<unsigned>& rules = *target->rules;
  if (id < rules.size()) target->out->emplace_back(rules[id], target->subjects);
  return 0;
}

// Some builds of the scanning library (the fork as Debian 12 ships it, 5.4.9) miss a match of a
// set like this one depending on where the subject lies in memory: "s(" nine bytes before the end
// is not reported when the subject begins 0 or 60..63 bytes past a 64-byte boundary. The fault
// lies in the library's search for two-byte starts, so no set can be trusted with such a build.
bool ProbeScanner() {
  static constexpr std::string_view kSubject =
      " >=(; e>e/l=ecbl-> (<al;%;</=><<e%ll' bcb'bl>)e; la( ''=()%;;)(;e c's>a(=-c% <'sb;'= "
      "(/;cs('/e b)/";
  const std::array<const char*, 2> expressions = {"s\\x28", "s\\x2d"};
  const std::array<unsigned, 2> flags = {kPrefilterFlags, kPrefilterFlags};
  const std::array<unsigned, 2> ids = {0, 1};
  hs_database_t* compiled = nullptr;
  hs_compile_error_t* error = nullptr;
  if (hs_compile_multi(expressions.data(), flags.data(), ids.data(), 2, HS_MODE_BLOCK, nullptr,
                       &compiled, &error) != HS_SUCCESS) {
    hs_free_compile_error(error);
    return false;
  }
  const TDatabasePtr db(compiled);
  hs_scratch_t* allocated = nullptr;
  if (hs_alloc_scratch(db.get(), &allocated) != HS_SUCCESS) return false;
  const TScratchPtr scratch(allocated);
  const auto onMatch = [](unsigned id, unsigned long long, unsigned long long, unsigned,
                          void* found) {
    if (id == 0) *static_cast<bool*>(found) = true;
    return 0;
  };
  alignas(64) std::array<char, 256> room{};
  bool sound = true;
  for (size_t at = 0; at < 64 && sound; ++at) {
    std::copy(kSubject.begin(), kSubject.end(), room.begin() + static_cast<std::ptrdiff_t>(at));
    bool found = false;
    sound = hs_scan(db.get(), room.data() + at, static_cast<unsigned>(kSubject.size()), 0,
                    scratch.get(), onMatch, &found) == HS_SUCCESS &&
            found;
  }
  return sound;
}

}  // namespace

bool PrefilterScannerSound() {
  static const bool sound = ProbeScanner();
  return sound;
}

std::string PrefilterScannerVersion() {
  // "5.4.0 2023-02-18": the number, then the build date.
  const std::string_view text = hs_version();
  return std::string(text.substr(0, text.find(' ')));
}

THyperscanScanner::THyperscanScanner(Key, std::vector<THyperscanDatabase> databases)
    : dbs_(std::move(databases)), id_(g_nextDatabaseId.fetch_add(1)) {}

std::unique_ptr<THyperscanScanner> THyperscanScanner::Make(
    std::vector<THyperscanDatabase> databases) {
  auto scanner = std::make_unique<THyperscanScanner>(Key(), std::move(databases));
  ThreadScratch& s = Scratch();
  if (!scanner->GrowScratch(s.scratch)) return nullptr;
  s.grownFor = scanner->id_;
  return scanner;
}

bool THyperscanScanner::GrowScratch(hs_scratch_t*& scratch) const {
  for (const THyperscanDatabase& d : dbs_) {
    if (hs_alloc_scratch(d.db.get(), &scratch) != HS_SUCCESS) return false;
  }
  return true;
}

void THyperscanScanner::Scan(std::string_view subject, unsigned subjects,
                             std::vector<TPrefilterCandidate>& out) const {
  ThreadScratch& s = Scratch();
  if (s.grownFor != id_) {
    if (!GrowScratch(s.scratch)) throw std::bad_alloc();
    s.grownFor = id_;
  }
  ScanTarget target{&out, nullptr, subjects};
  for (const THyperscanDatabase& d : dbs_) {
    target.rules = &d.rules;
    if (hs_scan(d.db.get(), subject.data(), static_cast<unsigned>(subject.size()), 0, s.scratch,
                OnMatch, &target) != HS_SUCCESS) {
      throw std::runtime_error("prefilter scan failed");
    }
  }
}

}  // namespace ivl
