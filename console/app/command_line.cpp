/*
 * Decides remove mode: exactly one argument that, trimmed, matches the switch in any letter case.
 */
#include "console/app/command_line.h"

#include "base/ansi_text.h"

namespace ivl {

bool IsRemoveMode(const std::vector<std::string>& args) {
  return args.size() == 1 && AnsiSameText(Trim(args[0]), kRemoveSwitch);
}

}  // namespace ivl
