/*
 * Persists one site and manages its folder scopes. Saving writes the inherited rule set first,
 * then the lock folders, the site values and the folders as numbered subsections. Loading reads
 * the parts in the same order. Folder look-ups go through the owned list, either by upper-cased
 * key or by longest prefix.
 */
#include "core/config/site_secure.h"

#include <memory>
#include <string>

#include "base/exceptions.h"
#include "core/base/rtl_object.h"

namespace ivl {

namespace {

// The platform's integer conversion, raising its conversion error.
int32_t StrToInt(const std::string& text) {
  int32_t value = 0;
  if (!TryStrToInt(text, value)) throw EConvertError("'" + text + "' is not a valid integer value");
  return value;
}

}  // namespace

TSiteSecure::TSiteSecure(TGeneralSecure* owner) : TGeneralSecure(owner) {}

TSiteSecure::~TSiteSecure() {
  // Lock folders go first, then the folder scopes, then the rule set.
  LockFolders.Clear();
  folders_.Clear();
}

TFolderSecure& TSiteSecure::CreateFolder() {
  // The site passes itself as owner, and the list takes ownership of the new folder.
  return folders_.Append(std::make_unique<TFolderSecure>(this));
}

const TFolderSecure* TSiteSecure::FindFolder(std::string_view name) const {
  return folders_.FindByKey(LookupKey(name));
}

TFolderSecure* TSiteSecure::FindFolder(std::string_view name) {
  return folders_.FindByKey(LookupKey(name));
}

TFolderSecure& TSiteSecure::FindOrAddFolder(std::string_view name) {
  if (TFolderSecure* found = FindFolder(name)) return *found;
  TFolderSecure& folder = CreateFolder();
  folder.SetFolderName(name);
  return folder;
}

const TFolderSecure* TSiteSecure::FindBestFolder(std::string_view path) const {
  return folders_.FindLongestPrefix(path);
}

TFolderSecure* TSiteSecure::FindBestFolder(std::string_view path) {
  return folders_.FindLongestPrefix(path);
}

void TSiteSecure::SaveToSection(TKSTSection& section) const {
  TGeneralSecure::SaveToSection(section);
  LockFolders.SaveToSection(section.AddSection("LockFolders"));
  TKSTValues& values = section.Values();
  values.WriteString("SiteName", SiteName());
  values.WriteBool("Enabled", Enabled);
  values.WriteBool("Modified", Modified);
  values.WriteString("DomainName", DomainName);
  // std::to_string promotes the byte to int, so ftProtect is written as "2" rather than as a raw
  // character.
  values.WriteString("FilterType", std::to_string(FilterType));
  TKSTSection& list = section.AddSection("SecureList");
  int32_t index = 0;
  for (const TFolderSecure& folder : folders_.Items())
    folder.SaveToSection(list.AddSection(std::to_string(index++)));
}

void TSiteSecure::LoadFromSection(const TKSTSection& section) {
  TGeneralSecure::LoadFromSection(section);
  // Lock folders are cleared even when their subsection is absent, while the folder list below
  // survives a missing "SecureList".
  LockFolders.Clear();
  if (const TKSTSection* sub = section.FindSection("LockFolders"))
    LockFolders.LoadFromSection(*sub);
  const TKSTValues& values = section.Values();
  // Each missing key keeps the current value.
  SetSiteName(values.ReadString("SiteName", SiteName()));
  DomainName = values.ReadString("DomainName", DomainName);
  Enabled = values.ReadBool("Enabled", Enabled);
  Modified = values.ReadBool("Modified", Modified);
  // A missing key reads as "2" (ftProtect); "258" becomes 258 & 0xFF = 2 and "-1" becomes 255.
  FilterType = static_cast<uint8_t>(StrToInt(values.ReadString("FilterType", "2")) & 0xFF);
  if (const TKSTSection* list = section.FindSection("SecureList")) {
    folders_.Clear();
    for (int32_t i = 0; i < list->Count(); ++i) CreateFolder().LoadFromSection(*list->Get(i));
  }
}

void TSiteSecure::SetDefaults() {
  TGeneralSecure::SetDefaults();
  // ftUnknown here differs from the ftProtect given by the constructor and by a load without
  // "FilterType".
  FilterType = ftUnknown;
}

}  // namespace ivl
