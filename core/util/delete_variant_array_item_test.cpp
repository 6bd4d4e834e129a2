/*
 * Tests removal at the start, in the middle and at the end of a vector, and out-of-range indexes
 * on a full and an empty one.
 */
#include "core/util/delete_variant_array_item.h"

#include <string>

#include <gtest/gtest.h>

namespace ivl {
namespace {

TEST(DeleteVariantArrayItem, Table) {
  const struct {
    size_t index;
    std::vector<std::string> left;
  } cases[] = {
      {0, {"b", "c", "d"}},
      {1, {"a", "c", "d"}},
      {3, {"a", "b", "c"}},  // the last element: only the bound shrinks
  };
  for (const auto& c : cases) {
    // Each case gets a fresh array, because every call changes it.
    std::vector<std::string> a{"a", "b", "c", "d"};
    DeleteVariantArrayItem(a, c.index);
    EXPECT_EQ(a, c.left) << c.index;
  }
}

TEST(DeleteVariantArrayItem, OutOfRangeLeavesArray) {
  std::vector<int> a{1, 2};
  EXPECT_THROW(DeleteVariantArrayItem(a, 2), std::out_of_range);
  // The throw leaves the contents untouched.
  EXPECT_EQ(a, (std::vector<int>{1, 2}));
  std::vector<int> empty;
  // On an empty array even index 0 is out of range.
  EXPECT_THROW(DeleteVariantArrayItem(empty, 0), std::out_of_range);
}

}  // namespace
}  // namespace ivl
