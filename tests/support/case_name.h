// For table-driven tests: names each instantiated case after its table row's `name`, so the
// generated test names say what the row is.
#pragma once

#include <string>

#include <gtest/gtest.h>

namespace ivl::testing {

struct CaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& row) const {
    return std::string(row.param.name);
  }
};

}  // namespace ivl::testing
