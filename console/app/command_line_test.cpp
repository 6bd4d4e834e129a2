/*
 * Table-driven checks of IsRemoveMode. Each case gives the arguments after the program name and
 * whether remove mode must result. The accepted cases vary letter case, surrounding blanks and
 * control characters. The rejected ones add a second argument on either side, drop or change the
 * slash, lengthen the word or give nothing.
 */
#include "console/app/command_line.h"

#include <ostream>

#include <gtest/gtest.h>

#include "tests/support/case_name.h"

namespace ivl {
namespace {

struct CommandLineCase {
  const char* name;
  std::vector<std::string> args;
  // The expected result of IsRemoveMode for args.
  bool removeMode;
};

// Prints the argument list and the expected mode when a case fails.
void PrintTo(const CommandLineCase& c, std::ostream* os) {
  *os << "{";
  for (const std::string& arg : c.args) *os << "\"" << arg << "\" ";
  *os << "} -> " << (c.removeMode ? "remove" : "normal");
}

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, SelectsRemoveModeOnlyForTheOneSwitch) {
  EXPECT_EQ(IsRemoveMode(GetParam().args), GetParam().removeMode);
}

// No arguments fails the size check, while a single empty string passes it and fails the text
// comparison.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineTest,
    ::testing::Values(CommandLineCase{"Remove", {"/remove"}, true},
                      CommandLineCase{"RemoveUpperCase", {"/REMOVE"}, true},
                      CommandLineCase{"RemoveAmongBlanks", {"  /Remove \t"}, true},
                      CommandLineCase{"RemoveAmongControlCharacters", {"\n/remove\r"}, true},
                      CommandLineCase{"RemoveWithAnotherArgument", {"/remove", "x"}, false},
                      CommandLineCase{"RemoveAfterAnotherArgument", {"x", "/remove"}, false},
                      CommandLineCase{"NoArguments", {}, false},
                      CommandLineCase{"WithoutTheSlash", {"remove"}, false},
                      CommandLineCase{"LongerWord", {"/removed"}, false},
                      CommandLineCase{"WithADash", {"-remove"}, false},
                      CommandLineCase{"EmptyArgument", {""}, false}),
    ivl::testing::CaseName());

}  // namespace
}  // namespace ivl
