/*
 * Tests the debug log end to end against a file in a temporary folder. They cover these cases:
 * nothing is created while off, a header precedes the first line after each opening, and object
 * lines name the dynamic class. A failed open drops only its own line, concurrent writers produce
 * whole lines, the default name sits beside the program, and LastErrorText formats the last error.
 * The fixture resets the process-wide switch, file name and caption after each test.
 */
#include "core/diag/debug_log.h"

#include <sys/stat.h>

#include <filesystem>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/last_error.h"
#include "base/program_path.h"
#include "core/diag/system_info_header.h"
#include "core/diag/test_support.h"

namespace ivl {
namespace {

using testing::CountOf;
using testing::ReadFile;
using testing::TempDir;

class TSomeObject {
 public:
  // The virtual destructor makes the type polymorphic, so typeid through a base reference yields
  // TDerivedObject.
  virtual ~TSomeObject() = default;
};
class TDerivedObject : public TSomeObject {};

class DebugLog : public ::testing::Test {
 protected:
  void SetUp() override { SetDebugLogFileName(log); }
  void TearDown() override {
    SetDebugLogEnabled(false);
    SetDebugLogFileName("");
    SetMainFormCaption("");
  }
  TempDir dir;
  std::string log = dir.File("debug.log");
};

// "yyyy-mm-dd hh:nn:ss " at the start of Line.
bool Stamped(std::string_view line) {
  // 'd' marks a digit place; the shape is 20 characters long, which is why the tests take the text
  // from index 20.
  constexpr std::string_view shape = "dddd-dd-dd dd:dd:dd ";
  if (line.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
  }
  return true;
}

// The lines of Text, each without its CR LF; false when a line does not end in CR LF.
bool SplitCrLf(const std::string& text, std::vector<std::string>& lines) {
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    // A trailing fragment without CR LF makes the split fail instead of being kept.
    if (end == std::string::npos) return false;
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return true;
}

TEST_F(DebugLog, OffCreatesNoFile) {
  SetDebugLogEnabled(false);
  WriteDebugLog("nothing");
  WriteDebugLogObj(TSomeObject{}, "nothing");
  CloseDebugLog();
  EXPECT_FALSE(std::filesystem::exists(log));
}

TEST_F(DebugLog, HeaderOnlyBeforeTheFirstLineAfterOpening) {
  SetDebugLogEnabled(true);
  WriteDebugLog("first");
  WriteDebugLog("second");
  std::string content = ReadFile(log);
  EXPECT_EQ(CountOf(content, "Debug Log Opened "), 1u);
  // rfind from position 0 returns 0 only when the content starts with CR LF.
  ASSERT_EQ(content.rfind("\r\n", 0), 0u);  // the block starts with an empty line
  EXPECT_NE(content.find("\r\nExe Name : " + ProgramPath() + "\r\n"), std::string::npos);
  EXPECT_NE(content.find("Kb\r\n"), std::string::npos);
  EXPECT_EQ(content.find("Programm Name : "), std::string::npos);  // no main window
  // Header block, its closing empty line, then the stamped lines.
  const size_t firstLine = content.find("\r\n\r\n") + 4;
  const std::string lines = content.substr(firstLine);
  std::vector<std::string> split;
  ASSERT_TRUE(SplitCrLf(lines, split));
  ASSERT_EQ(split.size(), 2u);
  EXPECT_TRUE(Stamped(split[0]) && split[0].substr(20) == "first") << split[0];
  EXPECT_TRUE(Stamped(split[1]) && split[1].substr(20) == "second") << split[1];

  // After closing, the next line opens the file again with a new header, keeping the old text.
  SetMainFormCaption("Ironveil Console");
  CloseDebugLog();
  WriteDebugLog("third");
  content = ReadFile(log);
  EXPECT_EQ(CountOf(content, "Debug Log Opened "), 2u);
  EXPECT_EQ(CountOf(content, "Programm Name : Ironveil Console\r\n"), 1u);
  // The last 7 characters are exactly the newest line's text and its CR LF.
  EXPECT_EQ(content.substr(content.size() - 7), "third\r\n");
  EXPECT_EQ(CountOf(content, " first\r\n"), 1u);

  struct stat info {};
  ASSERT_EQ(::stat(log.c_str(), &info), 0);
  // Checks the owner-only mode requested when the file is created.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(DebugLog, ObjectLinesNameTheClass) {
  SetDebugLogEnabled(true);
  const TDerivedObject object;
  const TSomeObject& base = object;
  WriteDebugLogObj(base, "Create");
  EXPECT_NE(ReadFile(log).find(" Self = TDerivedObject - Create\r\n"), std::string::npos);
}

TEST_F(DebugLog, UnopenableFileLosesTheLineOnly) {
  SetDebugLogEnabled(true);
  // The missing folder makes the open fail, so "lost" is dropped while later writes still work.
  SetDebugLogFileName(dir.File("missing/debug.log"));
  WriteDebugLog("lost");
  SetDebugLogFileName(log);
  WriteDebugLog("kept");
  const std::string content = ReadFile(log);
  EXPECT_EQ(content.find("lost"), std::string::npos);
  EXPECT_NE(content.find(" kept\r\n"), std::string::npos);
}

TEST_F(DebugLog, ThreadsWriteWholeLines) {
  SetDebugLogEnabled(true);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i)
        WriteDebugLog("thread " + std::to_string(t) + " " + std::string(100, 'x'));
    });
  }
  for (auto& thread : threads) thread.join();
  const std::string content = ReadFile(log);
  std::vector<std::string> lines;
  ASSERT_TRUE(SplitCrLf(content.substr(content.find("\r\n\r\n") + 4), lines));
  // 4 threads times 200 lines each gives 800.
  ASSERT_EQ(lines.size(), 800u);
  for (const std::string& line : lines) {
    // A 20-character stamp, 9 characters for "thread N ", then 100 'x' makes 129 characters.
    EXPECT_TRUE(Stamped(line) && line.size() == 20 + 9 + 100 && line.substr(20, 7) == "thread " &&
                line.substr(29) == std::string(100, 'x'))
        << line;
  }
  // Only one opening happens, since the descriptor is opened under the mutex by whichever thread
  // writes first.
  EXPECT_EQ(CountOf(content, "Debug Log Opened "), 1u);
}

TEST_F(DebugLog, DefaultFileIsBesideTheProgram) {
  SetDebugLogFileName("");
  const std::string program = ProgramPath();
  ASSERT_FALSE(program.empty());
  // The expected name keeps the program path up to and including its last '/'.
  EXPECT_EQ(DebugLogFileName(), program.substr(0, program.rfind('/') + 1) + "debug.log");
}

TEST(LastErrorText, Table) {
  for (const uint32_t code : {0u, 2u, 5u, 183u, 535u}) {
    SetLastError(code);
    EXPECT_EQ(LastErrorText(),
              "Error Code = " + std::to_string(code) + " : " + SysErrorMessageText(code));
  }
  SetLastError(0);
  // With code 0 only the prefix is checked.
  EXPECT_EQ(LastErrorText().rfind("Error Code = 0 : ", 0), 0u);
}

}  // namespace
}  // namespace ivl
