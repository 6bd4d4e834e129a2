/*
 * Implements the settings tree and its binary format. Values, sections and the file root are
 * serialized into one in-memory byte string, which WriteAll then hands to the stream in chunks.
 * Numbers are little-endian 32-bit fields; each text is a length followed by its bytes. A section
 * record holds its name, a values block (count, then name/data pairs), a subsection count and then
 * each subsection, depth first. Loading mirrors that order: it clears before reading, checks each
 * length against the bytes left, limits nesting depth, and in TKSTFile chooses between the marked
 * current layout and the older unmarked one.
 */
#include "core/base/kst_base.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/ansi_text.h"
#include "core/base/rtl_object.h"

namespace ivl {

namespace {

// Written as the first four bytes of a current-layout file. LoadFromStream compares the first four
// bytes against it to choose the layout.
constexpr uint32_t kFileMarker = 0xFFFFFFFFu;
// Written after the marker. On load it is read and skipped, never compared.
constexpr uint8_t kFileVersion = 2;

// Low byte first: 0x01020304 appends the bytes 04 03 02 01.
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Inverse of PutU32; p must point at four readable bytes.
uint32_t GetU32(const unsigned char* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// A stream with fewer than four bytes left ends in ReadExact, so a short input fails here instead
// of returning a partial number.
uint32_t ReadU32(TStream& stream) {
  unsigned char bytes[4];
  ReadExact(stream, bytes, 4);
  return GetU32(bytes);
}

// A count is signed: zero or a negative one (top bit set) gives no items.
int32_t ReadCount(TStream& stream) { return static_cast<int32_t>(ReadU32(stream)); }

// A length-prefixed text: the length is checked against the bytes left before anything is
// allocated for it.
std::string ReadText(TStream& stream) {
  // The bytes-left check comes before the string is sized. A length such as 0xFFFFFFFF in a short
  // file then fails without a huge allocation.
  const uint32_t length = ReadU32(stream);
  CheckBytesLeft(stream, length);
  // Needed because ReadExact below takes an int32 length. Without it, a length of 2^31 or more
  // would become negative in the cast.
  if (length > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
    throw EStreamError(kReadErrorText);
  std::string text(length, '\0');
  ReadExact(stream, text.data(), static_cast<int32_t>(length));
  return text;
}

void AppendText(std::string& out, std::string_view text) {
  // The length prefix is 32 bits, so larger texts cannot be written.
  if (text.size() > std::numeric_limits<uint32_t>::max()) throw EWriteError("Stream write error");
  PutU32(out, static_cast<uint32_t>(text.size()));
  out += text;
}

// Example: WriteInteger("n", 7) gives U32(1), then Text("n"), then a text holding the four bytes
// of 7.
void AppendValues(std::string& out, const TKSTValues& values) {
  PutU32(out, static_cast<uint32_t>(values.Count()));
  for (int32_t i = 0; i < values.Count(); ++i) {
    const TKSTValue* value = values.Get(i);
    AppendText(out, value->Name);
    AppendText(out, value->Data());
  }
}

// Pre-order: a section's own values come before its children. LoadRecord reads in exactly this
// order.
void AppendSection(std::string& out, const TKSTSection& section) {
  AppendText(out, section.Name);
  AppendValues(out, section.Values());
  PutU32(out, static_cast<uint32_t>(section.Count()));
  for (int32_t i = 0; i < section.Count(); ++i) AppendSection(out, *section.Get(i));
}

// Writes in pieces a stream can take (one Write moves at most 2^31-1 bytes).
void WriteAll(TStream& stream, std::string_view bytes) {
  // 2^30 is below the 2^31-1 that one WriteBuffer call can move, so the int32 cast cannot
  // overflow.
  while (!bytes.empty()) {
    const size_t chunk = std::min<size_t>(bytes.size(), 1u << 30);
    stream.WriteBuffer(bytes.data(), static_cast<int32_t>(chunk));
    bytes.remove_prefix(chunk);
  }
}

}  // namespace

// The stored spelling of a boolean. IsYes accepts "Yes" in any case, and every other text,
// including "TRUE" and "1", reads as false.
std::string BoolToYesNo(bool value) { return value ? "Yes" : "No"; }

bool IsYes(std::string_view text) { return AnsiSameText(text, "Yes"); }

// --- TKSTValue ---

void TKSTValue::SetAsString(std::string_view text) {
  // Checked before SetData narrows the size to int32.
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw EOutOfMemory("Out of memory");
  SetData(text.data(), static_cast<int32_t>(text.size()));
}

int32_t TKSTValue::GetAsInteger() const {
  // No conversion from text: a 2-byte "12" reads as 0.
  if (data_.size() != 4) return 0;
  return static_cast<int32_t>(GetU32(reinterpret_cast<const unsigned char*>(data_.data())));
}

void TKSTValue::SetAsInteger(int32_t value) {
  std::string bytes;
  // Stored in two's complement, so -2 becomes FE FF FF FF.
  PutU32(bytes, static_cast<uint32_t>(value));
  SetData(bytes.data(), 4);
}

double TKSTValue::GetAsFloat() const {
  if (data_.size() != 8) return 0.0;
  const auto* p = reinterpret_cast<const unsigned char*>(data_.data());
  uint64_t bits = 0;
  // Built from p[7] down to p[0], so the first stored byte ends up lowest whatever the host byte
  // order.
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Mirror of GetAsFloat: the bit pattern of the double, low byte first.
void TKSTValue::SetAsFloat(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  SetData(bytes, 8);
}

void TKSTValue::SetAsBoolean(bool value) { SetAsString(BoolToYesNo(value)); }

void TKSTValue::SetData(const void* buffer, int32_t length) {
  // A negative length is treated as zero. A null buffer gives that many zero bytes instead of a
  // copy.
  const auto size = static_cast<size_t>(std::max(length, 0));
  if (buffer == nullptr) {
    data_.assign(size, '\0');
  } else {
    data_.assign(static_cast<const char*>(buffer), size);
  }
}

// --- TKSTValues ---

TKSTValue* TKSTValues::Get(int32_t index) const {
  // Out-of-range indexes, negative ones included, give null rather than failing.
  if (index < 0 || static_cast<size_t>(index) >= items_.size()) return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

TKSTValue& TKSTValues::Add() {
  // The new value records this list as its owner.
  items_.push_back(std::make_unique<TKSTValue>(this));
  return *items_.back();
}

// Matches by pointer identity; an unknown pointer is ignored. Erasing frees the value, so the
// caller's pointer dangles afterwards.
void TKSTValues::Remove(TKSTValue* value) {
  const auto it = std::find_if(items_.begin(), items_.end(),
                               [value](const auto& item) { return item.get() == value; });
  if (it != items_.end()) items_.erase(it);
}

void TKSTValues::Clear() { items_.clear(); }

// Linear scan in insertion order, so with duplicate names only the first is ever found.
TKSTValue* TKSTValues::Find(std::string_view name) const {
  for (const auto& item : items_)
    if (AnsiSameText(item->Name, name)) return item.get();
  return nullptr;
}

namespace {

// The named value, appended when missing; its name takes the caller's spelling.
TKSTValue& FindOrAdd(TKSTValues& values, std::string_view name) {
  // The name is overwritten even on a match. Writing "Abc" after "ABC" keeps the value's position
  // but renames it to "Abc".
  TKSTValue* value = values.Find(name);
  TKSTValue& target = value != nullptr ? *value : values.Add();
  target.Name = std::string(name);
  return target;
}

}  // namespace

// The returned reference stays valid until the value is removed, cleared or replaced by Assign or
// a load.
TKSTValue& TKSTValues::WriteString(std::string_view name, std::string_view text) {
  TKSTValue& value = FindOrAdd(*this, name);
  value.SetAsString(text);
  return value;
}

TKSTValue& TKSTValues::WriteInteger(std::string_view name, int32_t v) {
  TKSTValue& value = FindOrAdd(*this, name);
  value.SetAsInteger(v);
  return value;
}

TKSTValue& TKSTValues::WriteBool(std::string_view name, bool v) {
  TKSTValue& value = FindOrAdd(*this, name);
  value.SetAsBoolean(v);
  return value;
}

TKSTValue& TKSTValues::WriteFloat(std::string_view name, double v) {
  TKSTValue& value = FindOrAdd(*this, name);
  value.SetAsFloat(v);
  return value;
}

std::string TKSTValues::ReadString(std::string_view name, std::string_view defaultValue) const {
  const TKSTValue* value = Find(name);
  return value != nullptr ? value->GetAsString() : std::string(defaultValue);
}

int32_t TKSTValues::ReadInteger(std::string_view name, int32_t defaultValue) const {
  const TKSTValue* value = Find(name);
  return value != nullptr ? value->GetAsInteger() : defaultValue;
}

double TKSTValues::ReadFloat(std::string_view name, double defaultValue) const {
  const TKSTValue* value = Find(name);
  return value != nullptr ? value->GetAsFloat() : defaultValue;
}

// Tests the raw bytes with IsYes, so a value written as an integer or a float never reads as true.
bool TKSTValues::ReadBool(std::string_view name, bool defaultValue) const {
  const TKSTValue* value = Find(name);
  if (value == nullptr) return defaultValue;
  return IsYes(value->Data());
}

// The whole block is built before anything is written. An oversized text therefore throws before
// any byte reaches the stream.
void TKSTValues::SaveToStream(TStream& stream) const {
  std::string bytes;
  AppendValues(bytes, *this);
  WriteAll(stream, bytes);
}

// Values held before the call are gone even if reading then fails. A negative count skips the
// loop.
void TKSTValues::LoadFromStream(TStream& stream) {
  Clear();
  const int32_t count = ReadCount(stream);
  for (int32_t i = 0; i < count; ++i) {
    // Each value is appended before its fields are read, so an error keeps what came before
    // (and this one with what it got).
    TKSTValue& value = Add();
    value.Name = ReadText(stream);
    std::string data = ReadText(stream);
    // The int32 cast cannot overflow because ReadText already refused lengths above the int32
    // maximum.
    value.SetData(data.data(), static_cast<int32_t>(data.size()));
  }
}

// Copies are built first and swapped in at the end. Self-assignment returns early, and each copy
// records this list as its owner.
void TKSTValues::Assign(const TKSTValues& source) {
  if (&source == this) return;
  std::vector<std::unique_ptr<TKSTValue>> copies;
  copies.reserve(source.items_.size());
  for (const auto& item : source.items_) {
    auto copy = std::make_unique<TKSTValue>(this);
    copy->Name = item->Name;
    copy->SetData(item->Data().data(), item->Size());
    copies.push_back(std::move(copy));
  }
  items_ = std::move(copies);
}

// --- TKSTSection ---

namespace {

// Deeper nesting than any settings file of the system uses; a file that goes further is
// treated as damaged rather than recursed into.
constexpr int kMaxSectionDepth = 64;

}  // namespace

// The parent pointer does not own anything; a section is owned by its parent's sections_ vector.
TKSTSection::TKSTSection(TKSTSection* parent) : parent_(parent) {}

TKSTSection::~TKSTSection() = default;

TKSTSection* TKSTSection::Get(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= sections_.size()) return nullptr;
  return sections_[static_cast<size_t>(index)].get();
}

// Always appends a new child, even when one of the same name exists; the child's parent is this
// section.
TKSTSection& TKSTSection::AddSection() {
  sections_.push_back(std::make_unique<TKSTSection>(this));
  return *sections_.back();
}

TKSTSection& TKSTSection::AddSection(std::string_view name) {
  TKSTSection& section = AddSection();
  section.Name = std::string(name);
  return section;
}

// First match in order, ignoring case; with "Site" and "SITE" present, "site" finds "Site".
TKSTSection* TKSTSection::FindSection(std::string_view name) const {
  for (const auto& section : sections_)
    if (AnsiSameText(section->Name, name)) return section.get();
  return nullptr;
}

// Pointer identity as in TKSTValues::Remove; erasing frees the whole subtree.
void TKSTSection::RemoveSection(TKSTSection* section) {
  const auto it = std::find_if(sections_.begin(), sections_.end(),
                               [section](const auto& item) { return item.get() == section; });
  if (it != sections_.end()) sections_.erase(it);
}

void TKSTSection::Clear() {
  values_.Clear();
  sections_.clear();
}

// A bare record with no file header; TKSTFile::SaveToStream adds the header.
void TKSTSection::SaveToStream(TStream& stream) const {
  std::string bytes;
  AppendSection(bytes, *this);
  WriteAll(stream, bytes);
}

void TKSTSection::LoadFromStream(TStream& stream) { LoadRecord(stream, 0); }

// The root is depth 0, so children down to depth 64 load and a record at depth 65 throws. The
// check runs before Clear and before any read, so very deep input stops without recursing further.
// Clear makes a reload replace earlier content.
void TKSTSection::LoadRecord(TStream& stream, int depth) {
  if (depth > kMaxSectionDepth) throw EStreamError(kReadErrorText);
  Clear();
  Name = ReadText(stream);
  values_.LoadFromStream(stream);
  const int32_t count = ReadCount(stream);
  for (int32_t i = 0; i < count; ++i) AddSection().LoadRecord(stream, depth + 1);
}

// --- TKSTFile ---

void TKSTFile::SaveToStream(TStream& stream) const {
  // The empty file is 17 bytes: a 5-byte header, then the empty name's length, the value count and
  // the subsection count, 4 bytes each.
  std::string bytes;
  PutU32(bytes, kFileMarker);
  bytes += static_cast<char>(kFileVersion);
  AppendSection(bytes, *this);
  WriteAll(stream, bytes);
}

void TKSTFile::LoadFromStream(TStream& stream) {
  if (ReadU32(stream) == kFileMarker) {
    uint8_t version;
    ReadExact(stream, &version, 1);  // not tested: every version reads the same way
    LoadRecord(stream, 0);
    return;
  }
  // The older layout: the root's values stand in front of the root record, and the values
  // block inside the record is read and dropped.
  stream.Seek(-4, soCurrent);
  TKSTValues leading;
  leading.LoadFromStream(stream);
  // LoadRecord clears and reads the record's own values block. Assign then replaces that block
  // with the leading values, so the inner ones are dropped.
  LoadRecord(stream, 0);
  Values().Assign(leading);
}

// The file is created only after serialization succeeded. Saving twice leaves the file equal to
// one save.
void TKSTFile::SaveToFile(const std::string& fileName) const {
  TMemoryStream buffer;
  SaveToStream(buffer);
  TFileStream file(fileName, fmCreate);
  WriteAll(file, buffer.View());
}

void TKSTFile::LoadFromFile(const std::string& fileName) {
  // One read of the whole file; the parser then works on memory rather than many tiny reads.
  TMemoryStream buffer(ReadWholeFile(fileName));
  LoadFromStream(buffer);
}

}  // namespace ivl
