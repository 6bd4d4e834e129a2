// The filter's link to its segment when the segment cannot be had: records are counted lost and
// logged with the reason, and the segment is had again once it can be.
#include "filter/report_segment.h"

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ipc/runtime_dir.h"
#include "tests/support/file_text.h"
#include "tests/support/per_test_runtime_dir.h"

namespace ivl {
namespace {

TEST(ReportSegment, CountsRecordsLostWithoutASegmentAndLogsThemOnceHad) {
  const std::string good = ::getenv("IVL_RUNTIME_DIR");
  // A runtime directory below a plain file can never be created (a full file system alike).
  const std::string plain = good + ".plain";
  testing::WriteFile(plain, "x");
  ::setenv("IVL_RUNTIME_DIR", (plain + "/run").c_str(), 1);
  std::vector<std::string> log;
  {
    TReportSegment segment(kIronveilMapFileName, kIronveilMapFileCapacity,
                           [&](std::string_view text) { log.emplace_back(text); });
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("cannot be had"), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("requests are still checked and blocked"), std::string::npos);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(segment.Append("r\r\n", 500), TAppendResult::Full);
    EXPECT_EQ(segment.LostWithoutSegment(), 3u);
    EXPECT_EQ(segment.Stream(), nullptr);

    ::setenv("IVL_RUNTIME_DIR", good.c_str(), 1);
    // Tried again at most once a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(segment.Append("kept\r\n", 500), TAppendResult::Appended);
    ASSERT_NE(segment.Stream(), nullptr);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[1].find("3 attack records were lost while the shared-memory segment"),
              std::string::npos)
        << log[1];
  }
  EXPECT_EQ(log.size(), 2u) << "nothing left to tell at the end";
  std::remove(plain.c_str());
}

}  // namespace
}  // namespace ivl
