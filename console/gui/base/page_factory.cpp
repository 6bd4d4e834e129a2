/*
 * Stores page factories under the upper-cased item name and looks them up the same way, so "Site"
 * and "SITE" reach one entry.
 */
#include "console/gui/base/page_factory.h"

#include "base/ansi_text.h"

namespace ivl {

void PageRegistry::add(std::string_view item, PageFactory factory) {
  factories_[AnsiUpperCase(item)] = std::move(factory);
}

const PageFactory* PageRegistry::find(std::string_view item) const {
  auto it = factories_.find(AnsiUpperCase(item));
  return it == factories_.end() ? nullptr : &it->second;
}

}  // namespace ivl
