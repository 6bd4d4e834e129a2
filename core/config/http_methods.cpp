/*
 * Builds and persists the HTTP method list. Add appends without searching, while FindOrAdd
 * searches by key first. SetDefaults rebuilds the list from GET and POST plus a fixed table. The
 * section methods map each entry to one subsection named after the method.
 */
#include "core/config/http_methods.h"

#include <array>
#include <memory>

#include "base/ansi_text.h"

namespace ivl {

namespace {

// SetDefaults adds these 23 after GET and POST, giving 25 entries.
constexpr std::array<std::string_view, 23> kDisabledMethods = {
    "PUT",       "OPTIONS",    "TRACE", "HEAD",      "DELETE", "COPY",        "MOVE",    "MKCOL",
    "PROPFIND",  "PROPPATCH",  "LOCK",  "UNLOCK",    "SEARCH", "BCOPY",       "BDELETE", "BMOVE",
    "BPROPFIND", "BPROPPATCH", "POLL",  "SUBSCRIBE", "TRACK",  "UNSUBSCRIBE", "CONNECT"};

}  // namespace

THTTPMethod& THTTPMethods::Add(std::string_view name) {
  THTTPMethod& method = Append(std::make_unique<THTTPMethod>(this));
  method.SetName(name);
  return method;
}

THTTPMethod& THTTPMethods::FindOrAdd(std::string_view name) {
  if (THTTPMethod* found = Find(name)) return *found;
  // The name is trimmed so that the stored key matches later look-ups of the same argument.
  THTTPMethod& method = Add(Trim(name));
  method.Enabled = true;
  return method;
}

void THTTPMethods::SetDefaults() {
  Clear();
  FindOrAdd("GET");
  FindOrAdd("POST");
  // FindOrAdd enables a new entry, so each table name is switched off afterwards. The list was
  // just cleared, so every one of them is new.
  for (std::string_view name : kDisabledMethods) FindOrAdd(name).Enabled = false;
}

void THTTPMethods::SaveToSection(TKSTSection& section) const {
  for (const THTTPMethod& method : Items())
    section.AddSection(method.Name()).Values().WriteBool("Enabled", method.Enabled);
}

void THTTPMethods::LoadFromSection(const TKSTSection& section) {
  // Subsection names are stored untrimmed and without a duplicate check. An entry whose "Enabled"
  // is missing loads as enabled.
  Clear();
  for (int32_t i = 0; i < section.Count(); ++i) {
    const TKSTSection& sub = *section.Get(i);
    THTTPMethod& method = Add(sub.Name);
    method.Enabled = sub.Values().ReadBool("Enabled", true);
  }
}

}  // namespace ivl
