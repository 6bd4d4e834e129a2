/*
 * Maps the fourteen named TBufferOverflow fields to indices through a table of member pointers, so
 * defaults, save and load loop over indices instead of naming each field. The row order of
 * kRecords and the order of Names() must match one to one: the record at index i is saved and
 * loaded under Names()[i].
 */
#include "core/config/buffer_overflows.h"

#include <cassert>

namespace ivl {

namespace {

using Member = TBufferOverflow TBufferOverflows::*;

// One row: which field it is, and the value SetDefaults gives that field.
struct RecordInfo {
  Member member;
  TBufferOverflow defaults;
};

// The row position is the index that Record uses, so reordering rows changes which field sits
// under which stored name.
constexpr std::array<RecordInfo, TBufferOverflows::kCount> kRecords = {{
    {&TBufferOverflows::URL, {1024, true}},
    {&TBufferOverflows::Query, {1024, true}},
    {&TBufferOverflows::Header, {1024, true}},
    {&TBufferOverflows::Post, {1024, false}},
    {&TBufferOverflows::Accept, {256, false}},
    {&TBufferOverflows::Referer, {1024, false}},
    {&TBufferOverflows::AcceptLanguage, {256, false}},
    {&TBufferOverflows::AcceptEncoding, {256, false}},
    {&TBufferOverflows::UserAgent, {256, false}},
    {&TBufferOverflows::Host, {256, false}},
    {&TBufferOverflows::Connection, {256, false}},
    {&TBufferOverflows::Cookie, {1024, false}},
    {&TBufferOverflows::IfModifiedSince, {256, false}},
    {&TBufferOverflows::IfNoneMatch, {256, false}},
}};

}  // namespace

const std::array<std::string_view, TBufferOverflows::kCount>& TBufferOverflows::Names() {
  // A constexpr local static, so the names need no run-time setup and the same array is returned
  // on every call.
  static constexpr std::array<std::string_view, kCount> kNames = {
      "URL",        "Query",          "Header",          "Post",       "Accept",
      "Referer",    "AcceptLanguage", "AcceptEncoding",  "UserAgent",  "Host",
      "Connection", "Cookie",         "IfModifiedSince", "IfNoneMatch"};
  return kNames;
}

TBufferOverflow& TBufferOverflows::Record(int index) {
  // The index must lie in 0 to kCount-1, and only the assert checks it.
  assert(index >= 0 && index < kCount);
  return this->*kRecords[static_cast<size_t>(index)].member;
}

const TBufferOverflow& TBufferOverflows::Record(int index) const {
  assert(index >= 0 && index < kCount);
  return this->*kRecords[static_cast<size_t>(index)].member;
}

void TBufferOverflows::SetDefaults() {
  // Overwrites both MaxSize and Enabled of every field from its row.
  for (const RecordInfo& info : kRecords) this->*info.member = info.defaults;
}

void TBufferOverflows::SaveToSection(TKSTSection& section) const {
  for (int i = 0; i < kCount; ++i) {
    // One subsection per record, added in index order under its name.
    TKSTValues& values = section.AddSection(Names()[static_cast<size_t>(i)]).Values();
    values.WriteInteger("MaxSize", Record(i).MaxSize);
    values.WriteBool("Enabled", Record(i).Enabled);
  }
}

void TBufferOverflows::LoadFromSection(const TKSTSection& section) {
  for (int i = 0; i < kCount; ++i) {
    const TKSTSection* sub = section.FindSection(Names()[static_cast<size_t>(i)]);
    // A record with no subsection of its own keeps all its current values.
    if (sub == nullptr) continue;
    TBufferOverflow& record = Record(i);
    // A value missing from the subsection defaults to the record's current value, so a partial
    // record changes only what it holds.
    record.MaxSize = sub->Values().ReadInteger("MaxSize", record.MaxSize);
    record.Enabled = sub->Values().ReadBool("Enabled", record.Enabled);
  }
}

}  // namespace ivl
