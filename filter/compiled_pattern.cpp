#define PCRE2_CODE_UNIT_WIDTH 8
#include "filter/compiled_pattern.h"

#include <pcre2.h>

#include <utility>

#include <fmt/format.h>

namespace ivl {
namespace {

constexpr uint32_t kCompileOptions = PCRE2_CASELESS;
constexpr uint32_t kMatchOptions = PCRE2_NOTEMPTY;

struct CompileContextDeleter {
  void operator()(pcre2_compile_context* c) const { pcre2_compile_context_free(c); }
};

// Per-thread match state: created on a thread's first match and reused for every later one,
// so a request allocates nothing here.
class ThreadMatchState {
 public:
  ThreadMatchState()
      : data_(pcre2_match_data_create(1, nullptr)),
        context_(pcre2_match_context_create(nullptr)),
        stack_(pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr)) {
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
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   kCompileOptions, &errorCode, &errorOffset, context.get());
  if (code == nullptr) {
    error_ = fmt::format("Error in regex at offset {}: {}", errorOffset, ErrorText(errorCode));
    return;
  }
  code_.reset(code);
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

bool TCompiledPattern::Matches(std::string_view subject) const noexcept {
  if (code_ == nullptr) return false;
  if (!jitReady_.load(std::memory_order_acquire)) [[unlikely]]
    CompileJit();
  ThreadMatchState& state = MatchState();
  if (state.Data() == nullptr) return false;
  const auto* text = reinterpret_cast<PCRE2_SPTR>(subject.empty() ? "" : subject.data());
  // pcre2_match takes the JIT road itself after its checks; pcre2_jit_match would skip the
  // UTF validity check that a pattern starting with (*UTF) relies on.
  const int rc = pcre2_match(code_.get(), text, subject.size(), 0, kMatchOptions, state.Data(),
                             state.Context());
  // Any error (a match or stack limit reached) counts as no match.
  if (rc < 0 && rc != PCRE2_ERROR_NOMATCH) ReportMatchError(rc);
  return rc >= 0;
}

void TCompiledPattern::ReportMatchError(int code) const noexcept {
  if (matchErrorReported_.exchange(true, std::memory_order_relaxed)) return;
  if (!onMatchError_) return;
  try {
    onMatchError_(fmt::format(
        "pattern \"{}\" failed on a request and counted as no match ({}); later failures of "
        "this pattern are not logged",
        pattern_, ErrorText(code)));
  } catch (...) {
  }
}

}  // namespace ivl
