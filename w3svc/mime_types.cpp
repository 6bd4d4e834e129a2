/*
 * Maps a file name to a Content-Type by its extension: the text after the last dot of the name
 * part is compared against a fixed table of thirty pairs, and anything unmatched gets
 * application/octet-stream.
 */
#include "w3svc/mime_types.h"

#include <array>
#include <utility>

#include "base/file_name.h"
#include "platform/metabase/metabase_key.h"

namespace ivl {

namespace {

// Searched front to back, so the first entry that matches wins; each extension appears in it once.
constexpr std::array<std::pair<std::string_view, std::string_view>, 30> kTypes{{
    {"htm", "text/html"},
    {"html", "text/html"},
    {"txt", "text/plain"},
    {"css", "text/css"},
    {"js", "application/javascript"},
    {"mjs", "application/javascript"},
    {"json", "application/json"},
    {"xml", "text/xml"},
    {"csv", "text/csv"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"bmp", "image/bmp"},
    {"ico", "image/x-icon"},
    {"svg", "image/svg+xml"},
    {"webp", "image/webp"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
    {"gz", "application/gzip"},
    {"wasm", "application/wasm"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"wav", "audio/wav"},
    {"doc", "application/msword"},
    {"rtf", "application/rtf"},
}};

}  // namespace

std::string_view ContentTypeFor(std::string_view fileName) {
  const std::string_view base = NamePart(fileName);
  size_t dot = base.rfind('.');
  // A name with no dot, or one ending in a dot such as "a.", has no extension and falls through to
  // the default.
  if (dot != std::string_view::npos && dot + 1 < base.size()) {
    std::string_view ext = base.substr(dot + 1);
    for (const auto& [e, type] : kTypes) {
      if (MetabaseNameEquals(e, ext)) return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace ivl
