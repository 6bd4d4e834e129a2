/*
 * Checks LoadedModules against this test program, the ModuleText layout with and without a version
 * note, and that ProcessReport writes the modules first and then one "Heap ID" entry for each dump
 * file it created in a temporary directory.
 */
#include "core/diag/process_report.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/program_path.h"
#include "core/diag/test_support.h"
#include "core/util/product_version.h"

namespace ivl {
namespace {

using testing::CountOf;
using testing::TempDir;

TEST(LoadedModules, ProgramFirstThenLibraries) {
  const auto modules = LoadedModules();
  // At least the program itself and libc are expected.
  ASSERT_GE(modules.size(), 2u);
  EXPECT_EQ(modules[0].Path, ProgramPath());
  EXPECT_EQ(modules[0].Name, "ivl_core_diag_tests");
  // An address inside this program's own code must fall within modules[0]'s Base and Size.
  const auto code = reinterpret_cast<uintptr_t>(&LoadedModules);
  EXPECT_LE(modules[0].Base, code);
  EXPECT_LT(code, modules[0].Base + modules[0].Size);
  bool libc = false;
  // rfind with position 0 tests whether the name starts with "libc.so".
  for (const auto& module : modules) libc = libc || module.Name.rfind("libc.so", 0) == 0;
  EXPECT_TRUE(libc);
}

TEST(ModuleText, Layout) {
  // A nonexistent path yields no version, so the version lines are left out.
  ModuleInfo module{"plain.so", "/nonexistent/plain.so", 0x1000, 1234567};
  EXPECT_EQ(ModuleText(module),
            "Module : plain.so\r\nExe Path : /nonexistent/plain.so\r\nBase Addr : 0x00001000\r\n"
            "Base Size : 1,234,567\r\n\r\n");
  const ModuleInfo program = LoadedModules().front();  // this program carries the version note
  const std::string version = GetProductVersionString(program.Path);
  ASSERT_FALSE(version.empty());
  const std::string text = ModuleText(program);
  EXPECT_NE(
      text.find("\r\nProduct Version : " + version + "\r\nFile Version : " + version + "\r\n\r\n"),
      std::string::npos)
      << text;
}

TEST(ProcessReport, ModulesThenHeapsWithTheirDumpFiles) {
  TempDir dir;
  const auto previous = std::filesystem::current_path();
  // Running in a temporary directory means only this report's dump files are counted. The
  // directory is restored before the asserts so that a failure does not leave it changed.
  std::filesystem::current_path(dir.path());
  const std::string report = ProcessReport();
  std::filesystem::current_path(previous);
  ASSERT_EQ(report.rfind("--- Modules ---\r\nModule : ivl_core_diag_tests\r\n", 0), 0u);
  const size_t heapList = report.find("--- Heap List ---\r\n");
  ASSERT_NE(heapList, std::string::npos);
  size_t dumps = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++dumps;
    // Each file's name must appear after the heap list header.
    EXPECT_NE(report.find("Head Dump : " + entry.path().filename().string() + "\r\n", heapList),
              std::string::npos);
  }
  EXPECT_GT(dumps, 0u);
  // Equal counts mean every heap entry in the report has its own file.
  EXPECT_EQ(CountOf(report, "Heap ID : 0x"), dumps);
}

}  // namespace
}  // namespace ivl
