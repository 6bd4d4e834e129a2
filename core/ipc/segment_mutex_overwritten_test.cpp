// The segment's mutex file written over from outside with bytes no process leaves, while a writer
// and a drain use the segment (before, every record was lost as "mutex busy" and every drain
// failed with "Invalid argument" until the file held zeros): whoever waits next makes it whole
// again and says so once; the records appended after it land and are drained.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/ipc/shared_memory_stream.h"
#include "core/ipc/shm_test_helper.h"
#include "platform/ipc/object_file.h"
#include "platform/ipc/test_support.h"

namespace ivl {
namespace {

using testing::ShmHelper;
using testing::TempRuntimeDir;

constexpr const char* kSegment = kIronveilMapFileName;

std::string Records(int from, int count) {
  std::string text;
  for (int i = from; i < from + count; ++i)
    text += "www.example.test |<D>| 80 |<D>| 10.0.0." + std::to_string(i) + " |<D>| C04\r\n";
  return text;
}

TEST(SegmentMutexOverwritten, NobodyLosesRecordsItIsToldOnceAndLaterRecordsAreDrained) {
  TempRuntimeDir runtime;
  const std::string attackLog = runtime.Base() + "/attack.log";
  const std::string before = Records(0, 10);
  std::vector<std::string> writerArgs{"pair-writer", kSegment, before};
  std::string after;
  for (int i = 10; i < 20; ++i) {
    writerArgs.push_back(Records(i, 1));
    after += Records(i, 1);
  }
  ShmHelper writer(writerArgs);
  ASSERT_TRUE(writer.Started());
  ASSERT_NE(writer.ReadUntil("ready"), "");
  ShmHelper drain({"pair-drain", kSegment, attackLog, std::to_string(before.size()),
                   std::to_string(before.size() + after.size())});
  ASSERT_TRUE(drain.Started());
  ASSERT_NE(drain.ReadUntil("ready"), "");

  const std::string path = ObjectFilePath("mtx", MapStreamMutexName(kSegment));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string garbage(56, '\xA5');
  ASSERT_EQ(::pwrite(fd, garbage.data(), garbage.size(), 0), 56);
  ::close(fd);
  ASSERT_TRUE(writer.Go());
  ASSERT_TRUE(drain.Go());
  const auto [writerStatus, writerText] = writer.End();
  const auto [drainStatus, drainText] = drain.End();
  EXPECT_EQ(writerStatus, 0) << "the writer: " << writerText;
  EXPECT_EQ(drainStatus, 0) << "the drain: " << drainText;
  EXPECT_EQ(writerText + drainText,
            fmt::format("damage: The mutex \"{}\" had its state overwritten from outside the "
                        "system (its 56 bytes were no state a process leaves); it was made whole "
                        "again and whoever held it has lost it\n",
                        MapStreamMutexName(kSegment)));
  std::ifstream in(attackLog, std::ios::binary);
  const std::string drained((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(drained, before + after);
}

}  // namespace
}  // namespace ivl
