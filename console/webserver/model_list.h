// The owning list under every list of the web-server model: entries in insertion order, freed by
// the list. Taking an entry out of the list frees it, as the entry's own destruction would.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace ivl {

template <typename T>
class TModelList {
 public:
  TModelList() = default;
  TModelList(const TModelList&) = delete;
  TModelList& operator=(const TModelList&) = delete;
  virtual ~TModelList() { ClearItems(); }

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }

 protected:
  // The entry at Index, or null out of range.
  T* Item(int32_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= items_.size()) return nullptr;
    return items_[static_cast<size_t>(index)].get();
  }

  template <typename U>
  U& AddItem(std::unique_ptr<U> item) {
    U& ref = *item;
    items_.push_back(std::move(item));
    return ref;
  }

  // Frees Item and takes it out; nothing when it is not in the list.
  void RemoveItem(const T* item) {
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (it->get() == item) {
        std::unique_ptr<T> doomed = std::move(*it);
        items_.erase(it);
        return;
      }
    }
  }

  // Frees every entry, always the one at index 0 first.
  void ClearItems() {
    while (!items_.empty()) RemoveItem(items_.front().get());
  }

 private:
  std::vector<std::unique_ptr<T>> items_;
};

}  // namespace ivl
