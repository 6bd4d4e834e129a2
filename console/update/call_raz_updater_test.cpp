#include "console/update/call_raz_updater.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/ipc/test_support.h"
#include "tests/support/file_text.h"

namespace ivl {
namespace {

class CallUpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = scratch_.Base() + "/RAZUpdater";
    output_ = scratch_.Base() + "/args.txt";
    // Writes one line per argument, then a final mark, so a test can wait for it.
    std::ofstream(program_) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \""
                            << output_ << ".tmp\"\nmv \"" << output_ << ".tmp\" \"" << output_
                            << "\"\n";
    ::chmod(program_.c_str(), 0700);
  }

  // The arguments the program saw; waits up to ten seconds for it to finish.
  std::string SeenArguments() {
    for (int i = 0; i < 1000 && !std::filesystem::exists(output_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return testing::ReadFile(output_);
  }

  testing::TempRuntimeDir scratch_;
  std::string program_;
  std::string output_;
};

TEST_F(CallUpdaterTest, ArgumentsArePassedWithoutAShell) {
  ASSERT_GT(StartDetachedProgram(program_, "/Manual $(touch x) ;rm -rf / 'q'"), 0);
  EXPECT_EQ(SeenArguments(), "[/Manual]\n[$(touch]\n[x)]\n[;rm]\n[-rf]\n[/]\n['q']\n");
}

TEST_F(CallUpdaterTest, BlankParametersGiveNoArguments) {
  ASSERT_GT(StartDetachedProgram(program_, " \t "), 0);
  EXPECT_EQ(SeenArguments(), "");
}

TEST_F(CallUpdaterTest, AMissingUpdaterIsNoError) {
  EXPECT_EQ(StartDetachedProgram(scratch_.Base() + "/nothing", "/Manual"), -1);
  EXPECT_NO_THROW(CallRAZUpdater("/Manual"));
}

}  // namespace
}  // namespace ivl
