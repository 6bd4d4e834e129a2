// For test programs whose code makes named objects (the report segment, its mutex, semaphores,
// the alert channel): every test runs with a runtime folder of its own, so that nothing one test
// leaves there (records in the segment, a held mutex) meets another, however the tests are
// ordered and whether they run in one process or many. Including this header is enough.
#pragma once

#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "platform/ipc/test_support.h"

namespace ivl::testing {

class PerTestRuntimeDir : public ::testing::EmptyTestEventListener {
 public:
  // Adds the listener to the test program once, however many files include this header.
  static bool Install() {
    // The listener list takes ownership of what it is given.
    ::testing::UnitTest::GetInstance()->listeners().Append(
        std::make_unique<PerTestRuntimeDir>().release());
    return true;
  }

  // Before the test's fixture is made and after it is gone, so the filters and servers a test
  // starts are stopped before their folder goes.
  void OnTestStart(const ::testing::TestInfo& /*test*/) override { dir_.emplace(); }
  void OnTestEnd(const ::testing::TestInfo& /*test*/) override { dir_.reset(); }

 private:
  std::optional<TempRuntimeDir> dir_;
};

inline const bool kPerTestRuntimeDirInstalled = PerTestRuntimeDir::Install();

}  // namespace ivl::testing
