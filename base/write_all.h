// Writing a whole text to a file descriptor.
#pragma once

#include <string_view>

namespace ivl {

// Writes all of Bytes, going on after short writes and interruptions. False on failure, with
// errno telling why (EIO when the descriptor took nothing).
bool WriteAll(int fd, std::string_view bytes) noexcept;

}  // namespace ivl
