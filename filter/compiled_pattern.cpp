#define PCRE2_CODE_UNIT_WIDTH 8
#include "filter/compiled_pattern.h"

#include <pcre2.h>
#include <time.h>

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace ivl {
namespace {

// The offset limit lets a long subject be matched a window of start positions at a time.
constexpr uint32_t kCompileOptions = PCRE2_CASELESS | PCRE2_USE_OFFSET_LIMIT;
constexpr uint32_t kMatchOptions = PCRE2_NOTEMPTY;
// An interpreted match keeps its backtracking frames on the heap: a long subject with a pattern
// that backtracks at every character could take hundreds of megabytes. Past this (in KiB) the
// pattern could not be evaluated. 45,000 repeats of a group take about 22 MB.
constexpr uint32_t kInterpreterHeapLimitKiB = 64 * 1024;
// Per start position (JIT: about 3 ns a step, the interpreter about 30). The rules of the
// filter's corpora need less than 1,000 on their requests. A subject can make every start
// position cost nearly the limit: a window of W positions then costs about W / 14 * 2 * 20,000
// steps, 2 ms for 256. The depth limit holds the interpreter alone.
constexpr uint32_t kDefaultMatchLimit = 20'000;
constexpr uint32_t kDefaultDepthLimit = 20'000;
// Start positions per call on a longer subject, between looks at the budget.
constexpr size_t kDefaultWindow = 256;

struct CompileContextDeleter {
  void operator()(pcre2_compile_context* c) const { pcre2_compile_context_free(c); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};

// Per-thread match state: created on a thread's first match and reused for every later one,
// so a request allocates nothing here.
class ThreadMatchState {
 public:
  ThreadMatchState()
      : data_(pcre2_match_data_create(1, nullptr)),
        context_(pcre2_match_context_create(nullptr)),
        stack_(pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr)) {
    if (context_ != nullptr) pcre2_set_heap_limit(context_, kInterpreterHeapLimitKiB);
    if (context_ != nullptr && stack_ != nullptr) pcre2_jit_stack_assign(context_, nullptr, stack_);
  }
  ~ThreadMatchState() {
    pcre2_jit_stack_free(stack_);
    pcre2_match_context_free(context_);
    pcre2_match_data_free(data_);
  }
  ThreadMatchState(const ThreadMatchState&) = delete;
  ThreadMatchState& operator=(const ThreadMatchState&) = delete;

  pcre2_match_data* Data() const { return data_; }
  pcre2_match_context* Context() const { return context_; }

 private:
  pcre2_match_data* data_;
  pcre2_match_context* context_;
  pcre2_jit_stack* stack_;
};

int64_t Nanoseconds(clockid_t clock) noexcept {
  timespec t{};
  if (clock_gettime(clock, &t) != 0) return -1;
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

ThreadMatchState& MatchState() {
  thread_local ThreadMatchState state;
  return state;
}

std::string ErrorText(int code) {
  PCRE2_UCHAR buffer[256];
  const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0) return fmt::format("error {}", code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
}

}  // namespace

TMatchLimits TMatchLimits::Default() {
  using namespace std::chrono_literals;
  return TMatchLimits{.matchLimit = kDefaultMatchLimit,
                      .depthLimit = kDefaultDepthLimit,
                      .window = kDefaultWindow,
                      .budgetBase = 2ms,
                      .budgetPerMatch = 4us,
                      .budgetPerByte = 400ns};
}

TMatchLimits TMatchLimits::Unbounded() {
  return TMatchLimits{.matchLimit = 10'000'000, .depthLimit = 10'000'000};
}

void TMatchBudget::Allow(size_t bytes) noexcept {
  if (limits_.budgetBase.count() <= 0) return;
  if (!started_) [[unlikely]] {
    started_ = true;
    allowance_ = limits_.budgetBase.count();
    // Until a quarter of the budget could be spent, the CPU clock (a system call) is not read.
    const int64_t now = Nanoseconds(CLOCK_MONOTONIC);
    deadline_ = now < 0 ? 0 : now + allowance_ / 4;
  }
  const auto add = static_cast<int64_t>(std::min<size_t>(bytes, size_t{1} << 32)) *
                   limits_.budgetPerByte.count();
  allowance_ += add + limits_.budgetPerMatch.count();
}

bool TMatchBudget::Spent() noexcept {
  if (!started_) return false;
  const int64_t now = Nanoseconds(CLOCK_MONOTONIC);
  if (now >= 0 && now < deadline_) [[likely]]
    return false;
  const int64_t cpu = Nanoseconds(CLOCK_THREAD_CPUTIME_ID);
  if (cpu < 0 || now < 0) return true;  // without clocks the budget cannot be told
  // What the thread spent before its CPU clock was first read is not known, only that it took
  // no more than that quarter of the budget: the budget counts from here.
  if (cpuMark_ < 0) cpuMark_ = cpu;
  const int64_t used = cpu - cpuMark_;
  if (used >= allowance_) return true;
  deadline_ = now + (allowance_ - used);
  return false;
}

void TCompiledPattern::CodeDeleter::operator()(pcre2_real_code_8* code) const {
  pcre2_code_free(code);
}

TCompiledPattern::TCompiledPattern(std::string_view pattern, TErrorSink onMatchError)
    : pattern_(pattern), onMatchError_(std::move(onMatchError)) {
  if (pattern.empty()) {
    error_ = "Please specify a regular expression in RegEx first";
    return;
  }
  std::unique_ptr<pcre2_compile_context, CompileContextDeleter> context(
      pcre2_compile_context_create(nullptr));
  if (!context) {
    error_ = "Out of memory";
    return;
  }
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANY);
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  const auto compile = [&](uint32_t options) {
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                         &errorCode, &errorOffset, context.get());
  };
  code_.reset(compile(kCompileOptions));
  if (code_ == nullptr) {
    error_ = fmt::format("Error in regex at offset {}: {}", errorOffset, ErrorText(errorCode));
    return;
  }
  // A pattern that asks for UTF would refuse a whole subject for one invalid byte, which an
  // attacker adds at will: it is given subjects made valid (Match). Not PCRE2_MATCH_INVALID_UTF:
  // an invalid byte would then stop every class, and its JIT code (10.42) has \W, \S and \D
  // take no character past ASCII at all.
  uint32_t options = 0;
  pcre2_pattern_info(code_.get(), PCRE2_INFO_ALLOPTIONS, &options);
  utf_ = (options & PCRE2_UTF) != 0;
}

void TCompiledPattern::CompileJit() const noexcept {
  try {
    std::call_once(jitOnce_, [this] {
      // Without JIT code (no memory for it, say) PCRE2 interprets the pattern: the same matches.
      jit_ = pcre2_jit_compile(code_.get(), PCRE2_JIT_COMPLETE) == 0;
      jitReady_.store(true, std::memory_order_release);
    });
  } catch (...) {
    // The flag's own failure to wait: leave the pattern interpreted.
  }
}

TMatchResult TCompiledPattern::Match(TPatternSubject& subject,
                                     TMatchBudget& budget) const noexcept {
  if (code_ == nullptr) return TMatchResult::NoMatch;
  if (!utf_) [[likely]]
    return MatchText(subject.Bytes(), budget);
  std::string_view characters;
  try {
    characters = subject.Characters();
  } catch (...) {
    // No memory for the subject's copy: what the pattern would find there is unknown.
    return MatchFailed(PCRE2_ERROR_NOMEMORY, {}, 0);
  }
  return MatchText(characters, budget);
}

TMatchResult TCompiledPattern::Match(std::string_view subject) const noexcept {
  TPatternSubject s(subject);
  TMatchBudget budget(TMatchLimits::Default());
  return Match(s, budget);
}

TMatchResult TCompiledPattern::MatchText(std::string_view subject,
                                         TMatchBudget& budget) const noexcept {
  if (!jitReady_.load(std::memory_order_acquire)) [[unlikely]] {
    CompileJit();
    budget.Restart();
  }
  ThreadMatchState& state = MatchState();
  pcre2_match_context* context = state.Context();
  if (state.Data() == nullptr || context == nullptr) [[unlikely]]
    return MatchFailed(PCRE2_ERROR_NOMEMORY, subject, 0);
  const TMatchLimits& limits = budget.Limits();
  pcre2_set_match_limit(context, limits.matchLimit);
  pcre2_set_depth_limit(context, limits.depthLimit);
  budget.Allow(subject.size());
  const auto* text = reinterpret_cast<PCRE2_SPTR>(subject.empty() ? "" : subject.data());
  const size_t window = limits.window;
  // A subject longer than a window is matched a window of start positions at a time (a match
  // still runs on past its window), with a look at the budget in between. Only (*COMMIT), \G
  // and their kind could tell: they then match more, never less.
  const bool windowed = window != 0 && subject.size() > window;
  for (size_t start = 0;;) {
    pcre2_set_offset_limit(context, windowed ? start + window - 1 : PCRE2_UNSET);
    // pcre2_match runs the JIT code itself after its checks. A UTF subject is checked whole on
    // the first call; checked again for every window, a long one would cost a scan per window.
    const uint32_t options = kMatchOptions | (start > 0 ? PCRE2_NO_UTF_CHECK : 0);
    const int rc =
        pcre2_match(code_.get(), text, subject.size(), start, options, state.Data(), context);
    if (rc >= 0) return TMatchResult::Match;
    if (rc != PCRE2_ERROR_NOMATCH) [[unlikely]] {
      const TMatchResult result = MatchFailed(rc, subject, start);
      if (result != TMatchResult::NoMatch) return result;
    }
    if (budget.Spent()) [[unlikely]] {
      ReportOverBudget();
      return TMatchResult::OverBudget;
    }
    if (!windowed || start + window >= subject.size()) return TMatchResult::NoMatch;
    start += window;
    // A UTF subject is started on a character.
    if (utf_) {
      while (start < subject.size() && (static_cast<unsigned char>(subject[start]) & 0xC0) == 0x80)
        ++start;
    }
  }
}

// Out of line: a clean match never comes here.
[[gnu::cold, gnu::noinline]] TMatchResult TCompiledPattern::MatchFailed(
    int code, std::string_view subject, size_t start) const noexcept {
  if (code == PCRE2_ERROR_JIT_STACKLIMIT) {
    // The interpreter keeps its frames on the heap, within the context's heap limit. Match data
    // of its own, so that the frames are freed again rather than kept on the thread.
    const std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create(1, nullptr));
    pcre2_match_context* context = MatchState().Context();
    code = PCRE2_ERROR_NOMEMORY;
    if (data != nullptr && context != nullptr) {
      const auto* text = reinterpret_cast<PCRE2_SPTR>(subject.empty() ? "" : subject.data());
      code = pcre2_match(code_.get(), text, subject.size(), start, kMatchOptions | PCRE2_NO_JIT,
                         data.get(), context);
    }
    if (code >= 0) return TMatchResult::Match;
    if (code == PCRE2_ERROR_NOMATCH) return TMatchResult::NoMatch;
  }
  ReportMatchError(code);
  return TMatchResult::Failed;
}

void TCompiledPattern::ReportOverBudget() const noexcept {
  if (overBudgetReported_.exchange(true, std::memory_order_relaxed)) return;
  if (!onMatchError_) return;
  try {
    onMatchError_(fmt::format(
        "a request's pattern checks spent their CPU budget on pattern \"{}\", which is counted "
        "as a match of its rule; later such requests of this pattern are not logged",
        pattern_));
  } catch (...) {
  }
}

void TCompiledPattern::ReportMatchError(int code) const noexcept {
  if (matchErrorReported_.exchange(true, std::memory_order_relaxed)) return;
  if (!onMatchError_) return;
  try {
    onMatchError_(fmt::format(
        "pattern \"{}\" could not be evaluated on a request ({}) and counted as a match of its "
        "rule; later failures of this pattern are not logged",
        pattern_, ErrorText(code)));
  } catch (...) {
  }
}

}  // namespace ivl
