// The settings container: a tree of named sections holding named, untyped values, and its
// binary file format. "config.dat" and "IVLCCOpt.dat" are files of this format.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/stream.h"

namespace ivl {

class TKSTValues;
class TKSTSection;

std::string BoolToYesNo(bool value);
bool IsYes(std::string_view text);

// One named value. The bytes carry no type; the reader chooses how to read them.
class TKSTValue {
 public:
  explicit TKSTValue(TKSTValues* owner) : owner_(owner) {}

  std::string Name;

  const std::string& Data() const { return data_; }
  int32_t Size() const { return static_cast<int32_t>(data_.size()); }
  TKSTValues* Owner() const { return owner_; }

  std::string GetAsString() const { return data_; }
  void SetAsString(std::string_view text);
  int32_t GetAsInteger() const;  // 0 unless exactly 4 bytes
  void SetAsInteger(int32_t value);
  double GetAsFloat() const;  // 0 unless exactly 8 bytes
  void SetAsFloat(double value);
  void SetAsBoolean(bool value);  // "Yes" / "No"
  // Length bytes from Buffer, or Length zero bytes when Buffer is null.
  void SetData(const void* buffer, int32_t length);

 private:
  TKSTValues* owner_;
  std::string data_;
};

// The values of one section, in insertion order; owns them.
class TKSTValues {
 public:
  TKSTValues() = default;
  TKSTValues(const TKSTValues&) = delete;
  TKSTValues& operator=(const TKSTValues&) = delete;

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TKSTValue* Get(int32_t index) const;  // null out of range
  TKSTValue& Add();
  void Remove(TKSTValue* value);  // frees it
  void Clear();

  TKSTValue* Find(std::string_view name) const;  // first match, case ignored

  TKSTValue& WriteString(std::string_view name, std::string_view text);
  TKSTValue& WriteInteger(std::string_view name, int32_t value);
  TKSTValue& WriteBool(std::string_view name, bool value);
  TKSTValue& WriteFloat(std::string_view name, double value);

  std::string ReadString(std::string_view name, std::string_view defaultValue) const;
  int32_t ReadInteger(std::string_view name, int32_t defaultValue) const;
  double ReadFloat(std::string_view name, double defaultValue) const;
  bool ReadBool(std::string_view name, bool defaultValue) const;

  void SaveToStream(TStream& stream) const;
  void LoadFromStream(TStream& stream);  // clears first; keeps what was read on error
  void Assign(const TKSTValues& source);

 private:
  std::vector<std::unique_ptr<TKSTValue>> items_;
};

// A named section: values and ordered subsections, which it owns.
class TKSTSection {
 public:
  explicit TKSTSection(TKSTSection* parent = nullptr);
  TKSTSection(const TKSTSection&) = delete;
  TKSTSection& operator=(const TKSTSection&) = delete;
  virtual ~TKSTSection();

  std::string Name;
  TKSTSection* Parent() const { return parent_; }
  TKSTValues& Values() { return values_; }
  const TKSTValues& Values() const { return values_; }

  int32_t Count() const { return static_cast<int32_t>(sections_.size()); }
  TKSTSection* Get(int32_t index) const;  // null out of range
  TKSTSection& AddSection();
  TKSTSection& AddSection(std::string_view name);         // never reuses an existing one
  TKSTSection* FindSection(std::string_view name) const;  // first match, case ignored
  void RemoveSection(TKSTSection* section);               // frees it
  void Clear();                                           // values and subsections

  virtual void SaveToStream(TStream& stream) const;
  virtual void LoadFromStream(TStream& stream);

 protected:
  // Reads one section record; Depth counts the enclosing records, and a file nested deeper
  // than any settings file goes fails with the read error instead of recursing on.
  void LoadRecord(TStream& stream, int depth);

 private:
  TKSTSection* parent_;
  TKSTValues values_;
  std::vector<std::unique_ptr<TKSTSection>> sections_;
};

// The root of a settings file: adds the file header.
class TKSTFile : public TKSTSection {
 public:
  TKSTFile() : TKSTSection(nullptr) {}

  void SaveToStream(TStream& stream) const override;
  void LoadFromStream(TStream& stream) override;       // current and older layout
  void SaveToFile(const std::string& fileName) const;  // EFCreateError
  void LoadFromFile(const std::string& fileName);      // EFOpenError
};

}  // namespace ivl
