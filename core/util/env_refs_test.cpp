#include "core/util/env_refs.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace ivl {
namespace {

class EnvRefs : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("IVL_T_DRIVE", "C:", 1);
    ::setenv("IVL_T_Mixed", "mixed value", 1);
    ::setenv("IVL_T_NESTED", "%IVL_T_DRIVE%\\nested", 1);
    ::setenv("IVL_T_SELF", "x%IVL_T_SELF%", 1);
    ::setenv("IVL_T_EMPTY", "", 1);
    ::unsetenv("IVL_T_MISSING");
  }
  void TearDown() override {
    for (const char* name :
         {"IVL_T_DRIVE", "IVL_T_Mixed", "IVL_T_NESTED", "IVL_T_SELF", "IVL_T_EMPTY"})
      ::unsetenv(name);
  }
};

TEST_F(EnvRefs, GetEnvValueIgnoresCase) {
  EXPECT_EQ(GetEnvValue("IVL_T_MIXED"), "mixed value");
  EXPECT_EQ(GetEnvValue("ivl_t_drive"), "C:");
  EXPECT_EQ(GetEnvValue("IVL_T_MISSING"), "");
  EXPECT_EQ(GetEnvValue("IVL_T_EMPTY"), "");
  EXPECT_EQ(GetEnvValue("IVL_T_DRIV"), "");  // whole names only
}

TEST_F(EnvRefs, Expansion) {
  const struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"%IVL_T_DRIVE%\\inetpub", "C:\\inetpub"},
      {"%ivl_t_drive%\\inetpub", "C:\\inetpub"},
      {"%IVL_T_MISSING%\\x", "\\x"},
      {"50%", "50%"},
      {"", ""},
      {"   ", ""},
      {" %IVL_T_DRIVE% ", " C: "},  // not trimmed when something is left
      {"no refs", "no refs"},
      {"%IVL_T_NESTED%", "C:\\nested"},  // references in values expand as well
      {"a%IVL_T_DRIVE%b%IVL_T_DRIVE%c", "aC:bC:c"},
      {"%IVL_T_EMPTY%end", "end"},
      {"100%%", "100"},  // "%%" is a reference to the empty name
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandEnvRefs(c.in), c.out) << "input '" << c.in << "'";
}

TEST_F(EnvRefs, SelfReferenceStops) {
  // Each round replaces the reference with "x" plus the reference again; the bound ends it.
  const std::string result = ExpandEnvRefs("%IVL_T_SELF%");
  EXPECT_EQ(result, std::string(kMaxEnvExpansions, 'x') + "%IVL_T_SELF%");
}

TEST_F(EnvRefs, GrowingSelfReferenceStops) {
  ::setenv("IVL_T_SELF", "%IVL_T_SELF%%IVL_T_SELF%", 1);
  const std::string result = ExpandEnvRefs("%IVL_T_SELF%");
  EXPECT_EQ(result.size(), (kMaxEnvExpansions + 1) * std::string("%IVL_T_SELF%").size());
}

}  // namespace
}  // namespace ivl
