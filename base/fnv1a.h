// A quick 64-bit checksum of bytes: FNV-1a over 64-bit words (the bytes that do not fill a word
// one by one). The same in every process and build; enough to notice damage to a file, not made
// to resist anyone who wants a match.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace ivl {

inline uint64_t Fnv1a(std::string_view bytes) {
  constexpr uint64_t kPrime = 0x100000001b3ULL;
  uint64_t hash = 0xcbf29ce484222325ULL;
  size_t i = 0;
  for (; i + sizeof(uint64_t) <= bytes.size(); i += sizeof(uint64_t)) {
    uint64_t word = 0;
    std::memcpy(&word, bytes.data() + i, sizeof word);
    hash = (hash ^ word) * kPrime;
  }
  for (; i < bytes.size(); ++i) hash = (hash ^ static_cast<unsigned char>(bytes[i])) * kPrime;
  return hash;
}

}  // namespace ivl
