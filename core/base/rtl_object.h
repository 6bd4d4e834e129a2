// The smallest layer of the core library: a base object that can guard itself, the untyped
// pointer list every list is built on, and small free routines other units call by name
// (thousands separators, dotted IPv4 texts, exact stream reads, splitting and list look-up).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/last_error.h"  // SysErrorMessageText is reached through this unit
#include "core/base/stream.h"

namespace ivl {

// A base object with an optional recursive lock; without ThreadSafe, Lock and Unlock do nothing.
class TRTLObject {
 public:
  explicit TRTLObject(bool threadSafe = false);
  TRTLObject(const TRTLObject&) = delete;
  TRTLObject& operator=(const TRTLObject&) = delete;
  virtual ~TRTLObject();

  bool ThreadSafe() const { return threadSafe_; }
  void Lock() const;  // re-entrant on one thread
  void Unlock() const;

 private:
  bool threadSafe_;
  std::unique_ptr<std::recursive_mutex> cs_;
};

// A growable array of untyped pointers. It never owns what the pointers point to.
class TPointerList : public TRTLObject {
 public:
  explicit TPointerList(bool threadSafe = false) : TRTLObject(threadSafe) {}

  int32_t Count() const;
  // Appends P; duplicates and null are accepted. Raises EOutOfMemory when the list cannot grow.
  void Add(void* p);
  // Removes the first slot holding exactly P (identity); nothing when P is not there.
  void Remove(const void* p);
  // The pointer at Index, or null when Index is out of range.
  void* Get(int32_t index) const;
  // Removes every slot; frees no item.
  void Clear();

 private:
  std::vector<void*> items_;
};

// The platform's integer conversion: leading blanks, a sign, then decimal digits or a
// hexadecimal prefix ("$", "x", "0x", any case) with hex digits. Nothing may follow the digits.
// Decimal must fit in 32 bits signed; hexadecimal may use all 32 bits (so "$FFFFFFFF" is -1).
bool TryStrToInt(std::string_view text, int32_t& value);

// 1234567 with "," gives 1,234,567; a leading minus counts as a character (-123 gives -,123).
std::string InsertThousandSeparators(std::string_view text, std::string_view sep);
std::string FormatThousands(int32_t value, std::string_view sep);
std::string FormatThousands(int32_t value);  // separator ","

// Four numbers 0..255 separated by dots, each converted by TryStrToInt.
bool IsIPv4(std::string_view text);
// Stores the numbers in text order (the first in byte 0); leaves Bytes untouched on failure.
bool ParseIPv4(std::string_view text, std::array<uint8_t, 4>& bytes);
// a*2^24 + b*2^16 + c*2^8 + d, or -1 when the text is not a valid address.
int64_t IPv4ToInt(std::string_view text);
// a.b.c.d with a the top byte of V.
std::string IntToIPv4(uint32_t value);
// byte 3 "." byte 2 "." byte 1 "." byte 0.
std::string BytesToIPv4(const std::array<uint8_t, 4>& bytes);

// One Read of Count bytes; raises EReadPastEnd (an EStreamError with kReadErrorText) when any
// other number arrives.
void ReadExact(TStream& stream, void* buffer, int32_t count);
// Raises EReadPastEnd when Count (unsigned) exceeds size minus position.
void CheckBytesLeft(TStream& stream, uint32_t count);

// Clears List, then adds the pieces of S before each Delim; a trailing Delim adds no empty
// last piece, a leading one an empty first piece, an empty S nothing.
void SplitByChar(char delim, const std::string& s, std::vector<std::string>& list);
// Index of the first entry equal to S (case ignored by code point when asked), or -1.
int32_t IndexOfString(std::string_view s, const std::vector<std::string>& list,
                      bool caseInsensitive);

}  // namespace ivl
