// The product version a deliverable was built with, read back from its file.
#pragma once

#include <string>

namespace ivl {

// "major.minor.release.build" from the file's version note (see version_note.h); "" when the
// file cannot be read, is not ELF or carries no note.
std::string GetProductVersionString(const std::string& fileName);

}  // namespace ivl
