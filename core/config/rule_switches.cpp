/*
 * Defaults and persistence for four groups of request-part switches. Each group writes its flags
 * straight into the values of the section it is handed. It reads them back with true for any
 * missing key, so a group loaded from an empty section has every stored flag on, while SetDefaults
 * leaves the body flags off. The groups share key names, such as "DirectoryURL" in both
 * TExploitsProtect and TDirectoryTransversal, so each needs its own section or their values
 * overwrite each other.
 */
#include "core/config/rule_switches.h"

namespace ivl {

void TShellCode::SetDefaults() {
  URL = Query = Header = true;
  PostData = false;
}

void TShellCode::SaveToSection(TKSTSection& section) const {
  TKSTValues& values = section.Values();
  values.WriteBool("URL", URL);
  values.WriteBool("Query", Query);
  values.WriteBool("Header", Header);
  // PostData is the one body flag this file stores.
  values.WriteBool("PostData", PostData);
}

void TShellCode::LoadFromSection(const TKSTSection& section) {
  const TKSTValues& values = section.Values();
  URL = values.ReadBool("URL", true);
  Query = values.ReadBool("Query", true);
  Header = values.ReadBool("Header", true);
  // A section without "PostData" turns it on, unlike SetDefaults.
  PostData = values.ReadBool("PostData", true);
}

void TExploitsProtect::SetDefaults() {
  DirectoryURL = DirectoryQuery = DirectoryHeader = true;
  DirectoryPostData = false;
  EncodingURL = EncodingQuery = EncodingHeader = true;
  EncodingPostData = false;
}

// DirectoryPostData and EncodingPostData are not written, and LoadFromSection does not assign
// them, so they keep whatever value the object held before loading.
void TExploitsProtect::SaveToSection(TKSTSection& section) const {
  TKSTValues& values = section.Values();
  values.WriteBool("DirectoryURL", DirectoryURL);
  values.WriteBool("DirectoryQuery", DirectoryQuery);
  values.WriteBool("DirectoryHeader", DirectoryHeader);
  values.WriteBool("EncodingURL", EncodingURL);
  values.WriteBool("EncodingQuery", EncodingQuery);
  values.WriteBool("EncodingHeader", EncodingHeader);
}

void TExploitsProtect::LoadFromSection(const TKSTSection& section) {
  const TKSTValues& values = section.Values();
  DirectoryURL = values.ReadBool("DirectoryURL", true);
  DirectoryQuery = values.ReadBool("DirectoryQuery", true);
  DirectoryHeader = values.ReadBool("DirectoryHeader", true);
  EncodingURL = values.ReadBool("EncodingURL", true);
  EncodingQuery = values.ReadBool("EncodingQuery", true);
  EncodingHeader = values.ReadBool("EncodingHeader", true);
}

void TDirectoryTransversal::SetDefaults() {
  DirectoryURL = DirectoryQuery = DirectoryHeader = true;
  DirectoryPostData = false;
}

void TDirectoryTransversal::SaveToSection(TKSTSection& section) const {
  TKSTValues& values = section.Values();
  values.WriteBool("DirectoryURL", DirectoryURL);
  values.WriteBool("DirectoryQuery", DirectoryQuery);
  values.WriteBool("DirectoryHeader", DirectoryHeader);
}

// DirectoryPostData is left untouched here, so after loading it still holds its earlier value.
void TDirectoryTransversal::LoadFromSection(const TKSTSection& section) {
  const TKSTValues& values = section.Values();
  DirectoryURL = values.ReadBool("DirectoryURL", true);
  DirectoryQuery = values.ReadBool("DirectoryQuery", true);
  DirectoryHeader = values.ReadBool("DirectoryHeader", true);
}

void TEncodingAbuse::SetDefaults() {
  EncodingURL = EncodingQuery = EncodingHeader = true;
  EncodingPostData = false;
}

void TEncodingAbuse::SaveToSection(TKSTSection& section) const {
  TKSTValues& values = section.Values();
  values.WriteBool("EncodingURL", EncodingURL);
  values.WriteBool("EncodingQuery", EncodingQuery);
  values.WriteBool("EncodingHeader", EncodingHeader);
}

// As above, EncodingPostData keeps its earlier value across a load.
void TEncodingAbuse::LoadFromSection(const TKSTSection& section) {
  const TKSTValues& values = section.Values();
  EncodingURL = values.ReadBool("EncodingURL", true);
  EncodingQuery = values.ReadBool("EncodingQuery", true);
  EncodingHeader = values.ReadBool("EncodingHeader", true);
}

}  // namespace ivl
