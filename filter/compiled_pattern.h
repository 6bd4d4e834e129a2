// One keyword or SQL-injection pattern compiled once at start-up and shared by every request
// thread: caseless, any newline convention, empty matches refused. Its JIT code is made on its
// first match, so that the many patterns the prefilter rules out never cost a worker's start-up
// or memory for it. A match allocates nothing after that; the match data lives once per thread.
// A pattern that asks for UTF (it starts with (*UTF)) reads each invalid UTF-8 sequence in a
// subject as U+FFFD (filter/utf8_subject.h), rather than refusing the subject or letting the
// invalid byte stop a class or "." from crossing it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "filter/filter_log.h"
#include "filter/utf8_subject.h"

// The compiled form of PCRE2's 8-bit library.
struct pcre2_real_code_8;

namespace ivl {

// What one match attempt found.
enum class TMatchResult : uint8_t {
  NoMatch,
  Match,
  Failed,      // PCRE2 could not finish (its match, depth or heap limit): nothing is known
  OverBudget,  // the request's checks spent their budget here: nothing more is tried
};

// What one request's pattern checks may spend. PCRE2's match limit holds per start position,
// so a long subject is matched a window of start positions at a time, with a look at the
// request's budget in between.
struct TMatchLimits {
  uint32_t matchLimit = 0;  // PCRE2's match limit (per start position)
  uint32_t depthLimit = 0;  // PCRE2's depth limit (the interpreter's backtracking)
  size_t window = 0;        // start positions per call on a longer subject; 0: all in one call
  // CPU over all of a request's matches: a base, and so much per match and per byte of every
  // subject matched, so that a long rule list or a large request is not cut short (a call costs
  // about half a microsecond; a word rule that backtracks a little at every byte of form fields,
  // "(?:\w+\s*)+\(", about 150 ns a byte on a loaded machine). Zero base: no budget.
  std::chrono::nanoseconds budgetBase{0};
  std::chrono::nanoseconds budgetPerMatch{0};
  std::chrono::nanoseconds budgetPerByte{0};

  // What the filter uses.
  static TMatchLimits Default();
  // PCRE2's own limits, one call per subject and no budget (as before the budget; benchmarks
  // compare against it).
  static TMatchLimits Unbounded();
};

// One request's spending over its pattern matches. Looks at the wall clock after every match,
// and at the thread's CPU clock only once the wall clock says a good part of the budget could
// be spent, so that time the thread waited for a processor never counts.
class TMatchBudget {
 public:
  explicit TMatchBudget(const TMatchLimits& limits) noexcept : limits_(limits) {}
  TMatchBudget(const TMatchBudget&) = delete;
  TMatchBudget& operator=(const TMatchBudget&) = delete;

  const TMatchLimits& Limits() const { return limits_; }
  // Before a match of Bytes: what the match may add to the budget.
  void Allow(size_t bytes) noexcept;
  // After a match: whether the budget is spent.
  bool Spent() noexcept;
  // After a pattern's JIT code was made within a match: that work is the process's, once, not
  // the request's, so the budget starts anew.
  void Restart() noexcept {
    started_ = false;
    cpuMark_ = -1;
  }

 private:
  TMatchLimits limits_;
  bool started_ = false;
  int64_t allowance_ = 0;  // ns of CPU, so far
  int64_t deadline_ = 0;   // wall clock (ns) before which nothing can be spent
  int64_t cpuMark_ = -1;   // the thread's CPU clock when it was first read
};

class TCompiledPattern {
 public:
  // Compiles Pattern. A pattern that is empty or does not compile gives an object that never
  // matches, with the reason in Error(). A match that fails with an error gives Failed; the
  // first such failure of this pattern is told to OnMatchError, once for the pattern's life.
  explicit TCompiledPattern(std::string_view pattern, TErrorSink onMatchError = {});
  TCompiledPattern(const TCompiledPattern&) = delete;
  TCompiledPattern& operator=(const TCompiledPattern&) = delete;

  bool Valid() const { return code_ != nullptr; }
  const std::string& Pattern() const { return pattern_; }
  const std::string& Error() const { return error_; }
  // Whether the JIT code is made (after the first match).
  bool Jit() const { return jitReady_.load(std::memory_order_acquire) && jit_; }

  // Whether the pattern asks for UTF: it reads Characters() of a subject, else its Bytes().
  bool Utf() const { return utf_; }

  // Whether the pattern matches anywhere in Subject (its full length, from its start), within
  // the limits and budget of Budget. A match that runs out of JIT stack is tried again
  // interpreted, under the same limits.
  TMatchResult Match(TPatternSubject& subject, TMatchBudget& budget) const noexcept;
  // Under the default limits, with a budget of its own.
  TMatchResult Match(std::string_view subject) const noexcept;

 private:
  struct CodeDeleter {
    void operator()(pcre2_real_code_8* code) const;
  };
  TMatchResult MatchText(std::string_view text, TMatchBudget& budget) const noexcept;
  TMatchResult MatchFailed(int code, std::string_view text, size_t start) const noexcept;
  void ReportMatchError(int code) const noexcept;
  void ReportOverBudget() const noexcept;
  void CompileJit() const noexcept;

  std::string pattern_;
  std::unique_ptr<pcre2_real_code_8, CodeDeleter> code_;
  // Made once, under the flag; a match waits for it, since JIT compiling changes the code.
  mutable std::once_flag jitOnce_;
  mutable std::atomic<bool> jitReady_{false};
  mutable bool jit_ = false;
  bool utf_ = false;
  std::string error_;
  TErrorSink onMatchError_;
  mutable std::atomic<bool> matchErrorReported_{false};
  mutable std::atomic<bool> overBudgetReported_{false};
};

}  // namespace ivl
