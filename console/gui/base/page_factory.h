// The page classes by navigation item: a registry the window asks for the page of an item.
#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "console/gui/base/page.h"

namespace ivl {

// Makes the page with the given parent (Qt owns it through the parent).
using PageFactory = std::function<Page*(PageHost& host, QWidget* parent)>;

template <class P>
PageFactory MakePage() {
  return [](PageHost& host, QWidget* parent) -> Page* { return new P(host, parent); };
}

class PageRegistry {
 public:
  // A later line for the same item replaces the earlier one.
  void add(std::string_view item, PageFactory factory);
  // Null when no page is registered for the item (names compared ignoring case).
  const PageFactory* find(std::string_view item) const;
  size_t size() const { return factories_.size(); }

 private:
  std::map<std::string, PageFactory> factories_;  // upper-cased item name
};

}  // namespace ivl
