// UTF-8 as the patterns that ask for UTF read a subject: an invalid sequence must not hide the
// text around it, so each one reads as U+FFFD, one character that every class and "." a valid
// character would satisfy. An invalid sequence is a maximal subpart as Unicode counts them (the
// longest start of a well-formed sequence, else one byte), which is how browsers and most
// decoders read such bytes: C0 AF is two, a lone lead E2 82 before "x" is one.
#pragma once

#include <string>
#include <string_view>

namespace ivl {

// Whether Text is well-formed UTF-8 (no overlongs, no surrogates, nothing past U+10FFFF): the
// same answer PCRE2's own check gives.
bool ValidUtf8(std::string_view text) noexcept;

// Text with each invalid sequence replaced by EF BF BD, into Out (its storage reused).
void SubstituteInvalidUtf8(std::string_view text, std::string& out);

// One subject of a request as the patterns read it: its bytes, and for a pattern that asks for
// UTF the substituted copy, made on first need and only when the bytes are not valid UTF-8, so
// that clean traffic pays one check per subject and no copy.
class TPatternSubject {
 public:
  TPatternSubject() = default;
  explicit TPatternSubject(std::string_view bytes) : bytes_(bytes) {}
  TPatternSubject(const TPatternSubject&) = delete;
  TPatternSubject& operator=(const TPatternSubject&) = delete;

  // A new subject; the copy's storage is kept.
  void Reset(std::string_view bytes) {
    bytes_ = bytes;
    state_ = State::Unknown;
  }
  std::string_view Bytes() const { return bytes_; }
  // The bytes as valid UTF-8.
  std::string_view Characters() {
    if (state_ == State::Unknown) [[unlikely]]
      Check();
    return state_ == State::Valid ? bytes_ : std::string_view(substituted_);
  }
  size_t Capacity() const { return substituted_.capacity(); }
  // Frees the copy's storage (a large one should not stay on the thread).
  void Trim() {
    std::string().swap(substituted_);
    state_ = State::Unknown;
  }

 private:
  enum class State : unsigned char { Unknown, Valid, Substituted };
  void Check();

  std::string_view bytes_;
  State state_ = State::Unknown;
  std::string substituted_;
};

}  // namespace ivl
