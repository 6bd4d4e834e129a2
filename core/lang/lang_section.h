// Reading one text table's section of a language file.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace ivl {

// One key of a text table and where its message goes.
struct TLangKey {
  const char* Name;
  std::string* Text;
};

// Loads the language file and sets each key's text from the element named like the key inside
// the section element (a child of the document element) named Section. A missing section or key
// gives an empty text. Raises EXMLDocError when the file is missing or not well-formed, or when a
// key element holds anything but its text (keys before it are already set). The file is never
// written.
void ReadLangSection(const std::string& fileName, std::string_view section,
                     std::span<const TLangKey> keys);

}  // namespace ivl
