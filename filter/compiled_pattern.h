// One keyword or SQL-injection pattern compiled once at start-up and shared by every request
// thread: caseless, any newline convention, empty matches refused. Its JIT code is made on its
// first match, so that the many patterns the prefilter rules out never cost a worker's start-up
// or memory for it. A match allocates nothing after that; the match data lives once per thread.
// A pattern that asks for UTF (it starts with (*UTF)) reads each invalid UTF-8 sequence in a
// subject as U+FFFD (filter/utf8_subject.h), rather than refusing the subject or letting the
// invalid byte stop a class or "." from crossing it.
#pragma once

#include <atomic>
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
  Failed,  // PCRE2 could not finish (its match, depth or heap limit): nothing is known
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

  // Whether the pattern matches anywhere in Subject (its full length, from its start). A match
  // that runs out of JIT stack is tried again interpreted, under the same match limit.
  TMatchResult Match(TPatternSubject& subject) const noexcept;
  TMatchResult Match(std::string_view subject) const noexcept;

 private:
  struct CodeDeleter {
    void operator()(pcre2_real_code_8* code) const;
  };
  TMatchResult MatchText(std::string_view text) const noexcept;
  TMatchResult MatchFailed(int code, std::string_view text) const noexcept;
  void ReportMatchError(int code) const noexcept;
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
};

}  // namespace ivl
