// What a command of the configuration pages did: the clear texts of what failed, for the page's
// error dialog.
#pragma once

#include <string>
#include <vector>

namespace ivl {

struct ActionOutcome {
  std::vector<std::string> errors;  // one text per failure, in the order they happened
  bool saved = false;               // "config.dat" was written
  bool takenIn = false;             // "config.dat" was read again instead (changed on disk)

  bool Ok() const { return errors.empty(); }
  // The texts, one per line.
  std::string Text() const {
    std::string text;
    for (const std::string& error : errors) {
      if (!text.empty()) text += '\n';
      text += error;
    }
    return text;
  }
};

}  // namespace ivl
