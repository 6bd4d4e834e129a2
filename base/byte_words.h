// Eight bytes at a time: the constants and tests that let text loops pass over plain stretches
// a machine word per step instead of a byte.
#pragma once

#include <cstdint>
#include <cstring>

namespace ivl {

inline constexpr uint64_t kByteOnes = 0x0101010101010101ULL;  // 0x01 in every byte
inline constexpr uint64_t kByteHighBits = kByteOnes * 0x80;   // the top bit of every byte

// The eight bytes at P, in memory order whatever the alignment.
inline uint64_t LoadWord(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}
inline void StoreWord(char* p, uint64_t word) { std::memcpy(p, &word, sizeof word); }

// The top bit of each byte that is zero: exact up to the first zero byte, but a byte above
// that may be marked wrongly (a borrow runs into it).
constexpr uint64_t ZeroBytes(uint64_t word) { return (word - kByteOnes) & ~word & kByteHighBits; }

// Whether every byte is ASCII (below 0x80).
constexpr bool AllAscii(uint64_t word) { return (word & kByteHighBits) == 0; }

}  // namespace ivl
