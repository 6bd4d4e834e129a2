// For tests: a whole file as bytes, and a file written from bytes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ivl::testing {

// Empty when the file cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// Replaces the file's content, making the folders above it first.
void WriteFile(const std::filesystem::path& path, std::string_view content);

}  // namespace ivl::testing
