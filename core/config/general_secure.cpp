/*
 * Maps a rule set to and from a KST section tree. Each part goes into its own named subsection,
 * and the two error pages are plain values. Streams, files and Assign all pass through a temporary
 * TKSTFile, so every copy and every persistence path uses SaveToSection and LoadFromSection. On
 * load, fixed parts keep their current values when their subsection is missing, the keyword and
 * SQL lists are cleared first, and the method list stays as it is unless the file has one.
 */
#include "core/config/general_secure.h"

#include <string_view>

#include "base/program_path.h"

namespace ivl {

namespace {

// Lists that are replaced wholesale: cleared first, then filled from the section when present.
template <typename List>
void LoadListPart(List& list, const TKSTSection& section, std::string_view name) {
  // The list is cleared before the presence check, so a missing subsection leaves the list empty
  // instead of keeping its old entries.
  list.Clear();
  if (const TKSTSection* sub = section.FindSection(name)) list.LoadFromSection(*sub);
}

// For fixed-shape parts, a missing subsection keeps the current values, so loading over defaults
// keeps those defaults.
template <typename Part>
void LoadPart(Part& part, const TKSTSection& section, std::string_view name) {
  if (const TKSTSection* sub = section.FindSection(name)) part.LoadFromSection(*sub);
}

}  // namespace

std::string DefaultErrorFile() {
  // The static is built once, on the first call, and each call returns a copy.
  static const std::string kPath = ProgramFolder() + "Tavrel.html";
  return kPath;
}

// The write order sets the layout of the saved bytes, so a save of a reloaded model reproduces the
// first save.
void TGeneralSecure::SaveToSection(TKSTSection& section) const {
  BufferOverflows.SaveToSection(section.AddSection("BufferOverflows"));
  HTTPMethods.SaveToSection(section.AddSection("Methods"));
  KeywordFilters.SaveToSection(section.AddSection("KeywordFilters"));
  ShellCode.SaveToSection(section.AddSection("ShellCode"));
  ExploitsProtect.SaveToSection(section.AddSection("ExploitsProtect"));
  EncodingAbuse.SaveToSection(section.AddSection("EncodingAbuse"));
  DirectoryTransversal.SaveToSection(section.AddSection("DirectoryTransversal"));
  SqlinjectionFilters.SaveToSection(section.AddSection("SqlinjectionFilters"));
  section.Values().WriteString("ErrorFile404", ErrorFile404);
  section.Values().WriteString("ErrorFile406", ErrorFile406);
}

void TGeneralSecure::LoadFromSection(const TKSTSection& section) {
  // The request-body flags of these three parts are never stored, so no load keeps them.
  ExploitsProtect.DirectoryPostData = false;
  ExploitsProtect.EncodingPostData = false;
  DirectoryTransversal.DirectoryPostData = false;
  EncodingAbuse.EncodingPostData = false;
  LoadPart(BufferOverflows, section, "BufferOverflows");
  // The method list is replaced only when the file has one.
  if (const TKSTSection* sub = section.FindSection("Methods")) HTTPMethods.LoadFromSection(*sub);
  LoadListPart(KeywordFilters, section, "KeywordFilters");
  LoadPart(ShellCode, section, "ShellCode");
  LoadPart(ExploitsProtect, section, "ExploitsProtect");
  LoadPart(EncodingAbuse, section, "EncodingAbuse");
  LoadPart(DirectoryTransversal, section, "DirectoryTransversal");
  LoadListPart(SqlinjectionFilters, section, "SqlinjectionFilters");
  // The current value is the fallback, so a missing key keeps the page already set.
  ErrorFile404 = section.Values().ReadString("ErrorFile404", ErrorFile404);
  ErrorFile406 = section.Values().ReadString("ErrorFile406", ErrorFile406);
}

void TGeneralSecure::SetDefaults() {
  BufferOverflows.SetDefaults();
  HTTPMethods.SetDefaults();
  KeywordFilters.SetDefaults();
  ShellCode.SetDefaults();
  ExploitsProtect.SetDefaults();
  EncodingAbuse.SetDefaults();
  DirectoryTransversal.SetDefaults();
  SqlinjectionFilters.SetDefaults();
  ErrorFile404 = DefaultErrorFile();
  ErrorFile406 = DefaultErrorFile();
}

void TGeneralSecure::Assign(const TGeneralSecure& source) {
  // Copies by saving to and reloading from a temporary tree. Anything SaveToSection does not
  // write, such as the body flags that LoadFromSection resets, is not copied.
  TKSTFile copy;
  source.SaveToSection(copy);
  LoadFromSection(copy);
}

void TGeneralSecure::SaveToStream(TStream& stream) const {
  TKSTFile file;
  SaveToSection(file);
  file.SaveToStream(stream);
}

void TGeneralSecure::LoadFromStream(TStream& stream) {
  TKSTFile file;
  // The container is read in full before any value is applied, so an error thrown here leaves this
  // rule set unchanged.
  file.LoadFromStream(stream);
  LoadFromSection(file);
}

void TGeneralSecure::SaveToFile(const std::string& fileName) const {
  TKSTFile file;
  SaveToSection(file);
  file.SaveToFile(fileName);
}

void TGeneralSecure::LoadFromFile(const std::string& fileName) {
  TKSTFile file;
  file.LoadFromFile(fileName);
  LoadFromSection(file);
}

}  // namespace ivl
