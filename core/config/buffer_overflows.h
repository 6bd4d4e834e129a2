// The buffer-overflow limits of one rule set: fourteen size limits, each with its own switch.
// Stored and edited only; the filter does not enforce them.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/base/kst_base.h"

namespace ivl {

struct TBufferOverflow {
  int32_t MaxSize = 0;
  bool Enabled = false;

  friend bool operator==(const TBufferOverflow&, const TBufferOverflow&) = default;
};

class TBufferOverflows {
 public:
  TBufferOverflow URL, Query, Header, Post, Accept, Referer, AcceptLanguage, AcceptEncoding,
      UserAgent, Host, Connection, Cookie, IfModifiedSince, IfNoneMatch;

  static constexpr int kCount = 14;
  // The records in their fixed order, with the names under which they are stored.
  static const std::array<std::string_view, kCount>& Names();
  TBufferOverflow& Record(int index);
  const TBufferOverflow& Record(int index) const;

  // URL, Query, Header 1024 on; Post 1024 off; the rest off with 256 or 1024.
  void SetDefaults();

  // Fourteen subsections, each with "MaxSize" and "Enabled".
  void SaveToSection(TKSTSection& section) const;
  // Each record from its subsection when present, the current values as defaults.
  void LoadFromSection(const TKSTSection& section);

  friend bool operator==(const TBufferOverflows&, const TBufferOverflows&) = default;
};

}  // namespace ivl
