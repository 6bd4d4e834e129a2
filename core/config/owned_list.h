// TOwnedList: the typed list under every rule list and scope list of the configuration model.
// It owns its items (unique_ptr), keeps them in insertion order, and offers the model's two
// look-ups over the items' keys (see name_key.h). Items cannot be copied or moved: each one
// points back at the list that owns it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/config/name_key.h"

namespace ivl {

// A view of a vector of unique_ptr<T> that yields T& (or const T&), for range-for loops.
template <typename T, typename Iter>
class TItemRange {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::remove_const_t<T>;
    using difference_type = std::ptrdiff_t;
    using pointer = T*;
    using reference = T&;

    iterator() = default;
    explicit iterator(Iter it) : it_(it) {}
    T& operator*() const { return **it_; }
    T* operator->() const { return it_->get(); }
    iterator& operator++() {
      ++it_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++it_;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.it_ == b.it_; }

   private:
    Iter it_{};
  };

  TItemRange(Iter first, Iter last) : first_(first), last_(last) {}
  iterator begin() const { return iterator(first_); }
  iterator end() const { return iterator(last_); }
  size_t size() const { return static_cast<size_t>(last_ - first_); }
  bool empty() const { return first_ == last_; }

 private:
  Iter first_, last_;
};

// T must offer `const std::string& NameKey() const`. Friend (a class, optional) may append
// items too: the scope that owns a list of child scopes.
template <typename T, typename Friend = void>
class TOwnedList {
  friend Friend;

 public:
  TOwnedList() = default;
  TOwnedList(const TOwnedList&) = delete;
  TOwnedList& operator=(const TOwnedList&) = delete;
  ~TOwnedList() { Clear(); }

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  bool Empty() const { return items_.empty(); }

  // The item at Index, or null out of range.
  T* Get(int32_t index) {
    return InRange(index) ? items_[static_cast<size_t>(index)].get() : nullptr;
  }
  const T* Get(int32_t index) const {
    return InRange(index) ? items_[static_cast<size_t>(index)].get() : nullptr;
  }

  // The items in list order, as references: `for (const auto& item : list.Items())`.
  using TConstItems = TItemRange<const T, typename std::vector<std::unique_ptr<T>>::const_iterator>;
  using TMutableItems = TItemRange<T, typename std::vector<std::unique_ptr<T>>::iterator>;
  TConstItems Items() const { return TConstItems(items_.begin(), items_.end()); }
  TMutableItems Items() { return TMutableItems(items_.begin(), items_.end()); }

  // Frees Item and takes it out of the list; an item that is not in the list is left alone.
  void Remove(const T* item) {
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (it->get() == item) {
        std::unique_ptr<T> doomed = std::move(*it);
        items_.erase(it);
        return;  // doomed is freed after it has left the list
      }
    }
  }

  // Frees every item, first to last, each after the list has let go of it. Linear, so a file
  // with a very long list cannot stall its reader when the list is dropped.
  void Clear() {
    std::vector<std::unique_ptr<T>> doomed;
    doomed.swap(items_);
    for (std::unique_ptr<T>& item : doomed) item.reset();
  }

  // The first item whose key equals Key (a key made by LookupKey), or null.
  const T* FindByKey(std::string_view key) const {
    for (const auto& item : items_)
      if (item->NameKey() == key) return item.get();
    return nullptr;
  }
  T* FindByKey(std::string_view key) { return const_cast<T*>(std::as_const(*this).FindByKey(key)); }

  // The item whose stored name is the longest prefix of the trimmed, upper-cased Path; of equal
  // lengths the first in list order. A plain text prefix: no path separator is looked for, and
  // an empty name never matches.
  const T* FindLongestPrefix(std::string_view path) const {
    return FindLongestPrefixOfKey(LookupKey(path));
  }

  // FindLongestPrefix for a path that is already a key (trimmed and upper-cased); allocates
  // nothing, so the request path can use it.
  const T* FindLongestPrefixOfKey(std::string_view p) const {
    const T* best = nullptr;
    size_t bestLength = 0;
    for (const auto& item : items_) {
      const std::string& key = item->NameKey();
      if (key.empty() || key.size() > p.size()) continue;
      if (p.compare(0, key.size(), key) != 0) continue;
      if (best == nullptr || key.size() > bestLength) {
        best = item.get();
        bestLength = key.size();
      }
    }
    return best;
  }
  T* FindLongestPrefix(std::string_view path) {
    return const_cast<T*>(std::as_const(*this).FindLongestPrefix(path));
  }

 protected:
  T& Append(std::unique_ptr<T> item) {
    items_.push_back(std::move(item));
    return *items_.back();
  }

 private:
  bool InRange(int32_t index) const {
    return index >= 0 && static_cast<size_t>(index) < items_.size();
  }

  std::vector<std::unique_ptr<T>> items_;
};

}  // namespace ivl
