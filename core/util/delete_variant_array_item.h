// Removing one element of a one-dimensional array, later elements moving down by one.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <vector>

namespace ivl {

// Removes element Index; raises std::out_of_range (and leaves A as it was) when there is none.
template <typename T>
void DeleteVariantArrayItem(std::vector<T>& a, size_t index) {
  if (index >= a.size()) throw std::out_of_range("DeleteVariantArrayItem: index out of range");
  a.erase(a.begin() + static_cast<std::ptrdiff_t>(index));
}

}  // namespace ivl
