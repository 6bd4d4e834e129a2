#include "console/app/command_line.h"

#include <ostream>

#include <gtest/gtest.h>

namespace ivl {
namespace {

struct CommandLineCase {
  std::vector<std::string> args;
  bool removeMode;
};

void PrintTo(const CommandLineCase& c, std::ostream* os) {
  *os << "{";
  for (const std::string& arg : c.args) *os << "\"" << arg << "\" ";
  *os << "} -> " << (c.removeMode ? "remove" : "normal");
}

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, SelectsRemoveModeOnlyForTheOneSwitch) {
  EXPECT_EQ(IsRemoveMode(GetParam().args), GetParam().removeMode);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineTest,
    ::testing::Values(CommandLineCase{{"/remove"}, true}, CommandLineCase{{"/REMOVE"}, true},
                      CommandLineCase{{"  /Remove \t"}, true},
                      CommandLineCase{{"\n/remove\r"}, true},
                      CommandLineCase{{"/remove", "x"}, false},
                      CommandLineCase{{"x", "/remove"}, false}, CommandLineCase{{}, false},
                      CommandLineCase{{"remove"}, false}, CommandLineCase{{"/removed"}, false},
                      CommandLineCase{{"-remove"}, false}, CommandLineCase{{""}, false}));

}  // namespace
}  // namespace ivl
