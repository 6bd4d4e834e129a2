/*
 * Builds the language map in defaultLang_ and items_ from one XML file and looks file names up in
 * it.
 */
#include "core/lang/multi_lang.h"

#include <pugixml.hpp>

#include "core/lang/xml_text.h"

namespace ivl {

void TMultiLang::LoadLangMap(const std::string& fileName) {
  pugi::xml_document document;
  LoadXmlFile(document, fileName);
  for (pugi::xml_node child = document.document_element().first_child(); child;
       child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    // Exact, case-sensitive element name. Each later DefaultLang simply overwrites the earlier
    // one.
    if (std::string_view(child.name()) == "DefaultLang") {
      defaultLang_ = ElementText(child);
    } else {
      TLangMapItem item;
      item.Name = ElementText(child);
      // pugixml gives "" for a missing attribute, so an entry without FileName maps to "".
      item.FileName = child.attribute("FileName").value();
      // Appended, never merged, so duplicate names stay. GetLangFileName returns the first match.
      items_.push_back(std::move(item));
    }
  }
}

std::string TMultiLang::GetLangFileName(std::string_view name) const {
  for (const TLangMapItem& item : items_) {
    if (item.Name == name) return item.FileName;
  }
  return {};
}

}  // namespace ivl
