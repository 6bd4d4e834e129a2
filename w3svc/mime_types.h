// Content-Type of a static file by its extension (letter case free).
#pragma once

#include <string_view>

namespace ivl {

// "text/html" for "a.HTM"; "application/octet-stream" for an unknown or missing extension.
std::string_view ContentTypeFor(std::string_view fileName);

}  // namespace ivl
