#include "platform/ipc/file_mapping.h"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "base/last_error.h"
#include "platform/ipc/test_support.h"

namespace ivl {
namespace {

using testing::ForkChild;
using testing::TempRuntimeDir;
using testing::WaitChild;

// The creator fills a fresh segment before anyone can open it; an opener's own initialiser never
// runs over what is there (it would reset a header another process is already writing behind).
TEST(FileMapping, OnlyTheCreatorInitialisesAndOpenersSeeItsContents) {
  TempRuntimeDir runtime;
  int calls = 0;
  auto first = FileMapping::Create("seg", 64, [&calls](uint8_t* data, size_t size) {
    ++calls;
    ASSERT_EQ(size, 64u);
    std::copy_n("head", 4, data);
  });
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(std::memcmp(first->Data(), "head", 4), 0);
  std::memcpy(first->Data() + 4, "data", 4);

  auto second = FileMapping::Create("seg", 64, [&calls](uint8_t* data, size_t) {
    ++calls;
    std::memset(data, 0, 8);
  });
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(std::memcmp(second->Data(), "headdata", 8), 0);
}

TEST(FileMapping, FreshSegmentIsZeroedAndOpenersSeeTheCreatorsSize) {
  TempRuntimeDir runtime;
  auto first = FileMapping::Create("seg", 1000);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  ASSERT_EQ(first->Size(), 1000u);
  EXPECT_TRUE(std::all_of(first->Data(), first->Data() + 1000, [](uint8_t b) { return b == 0; }));
  std::memcpy(first->Data(), "hello", 5);

  const pid_t child = ForkChild([] {
    auto same = FileMapping::Create("seg", 50);  // asks for less, gets the creator's size
    if (!same || GetLastError() != ERROR_ALREADY_EXISTS) return 1;
    if (same->Size() != 1000) return 2;
    if (std::memcmp(same->Data(), "hello", 5) != 0) return 3;
    std::memcpy(same->Data() + 995, "world", 5);
    return 0;
  });
  EXPECT_EQ(WaitChild(child), 0);
  EXPECT_EQ(std::memcmp(first->Data() + 995, "world", 5), 0);

  // Once the last holder is gone, a new segment starts zeroed again.
  first.reset();
  auto fresh = FileMapping::Create("seg", 200);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(fresh->Size(), 200u);
  EXPECT_EQ(fresh->Data()[0], 0);
}

}  // namespace
}  // namespace ivl
