/*
 * Fills a table's key texts from a language file. LoadXmlFile parses the file, the section is
 * found among the document element's children, and each key is the first child element of that
 * section with its name, read with ElementText.
 */
#include "core/lang/lang_section.h"

#include <pugixml.hpp>

#include "core/lang/xml_text.h"

namespace ivl {

namespace {

// Skips non-element children. Returns a null node, which tests false, when no element has exactly
// this name.
pugi::xml_node ChildElement(const pugi::xml_node& parent, std::string_view name) {
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && name == child.name()) return child;
  }
  return {};
}

}  // namespace

void ReadLangSection(const std::string& fileName, std::string_view section,
                     std::span<const TLangKey> keys) {
  pugi::xml_document document;
  LoadXmlFile(document, fileName);
  const pugi::xml_node table = ChildElement(document.document_element(), section);
  for (const TLangKey& key : keys) {
    // A missing section or key still assigns "", so every key is overwritten on each call.
    const pugi::xml_node element = table ? ChildElement(table, key.Name) : pugi::xml_node();
    *key.Text = element ? ElementText(element) : std::string();
  }
}

}  // namespace ivl
