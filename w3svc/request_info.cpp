/*
 * Answers a filter's questions about one request. A pseudo-header or server variable that is one
 * text the RequestInfo already holds comes from the Stored* lookups; any other value is built by
 * the Visit* functions and handed to the emit callback piece by piece. Header, PseudoHeader and
 * ServerVariable gather those pieces into a string through Append, so the copying forms and the
 * visits give the same value. Header fields are matched either by MetabaseNameEquals or by their
 * CGI spelling, and all matches are joined with ", ".
 */
#include "w3svc/request_info.h"

#include <charconv>

#include "platform/metabase/metabase_key.h"
#include "w3svc/url_map.h"

namespace ivl {

namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
// "x-dup" becomes "X_DUP": a hyphen turns into an underscore, ASCII lowercase letters are raised,
// and every other byte is kept. Only the field side is converted and the CGI side is compared as
// given, so a lowercase wanted name such as "user_agent" never matches.
char CgiChar(char c) { return c == '-' ? '_' : Upper(c); }

// "User-Agent" names "USER_AGENT".
bool CgiNameEquals(std::string_view field, std::string_view cgi) {
  if (field.size() != cgi.size()) return false;
  for (size_t i = 0; i < field.size(); ++i) {
    if (CgiChar(field[i]) != cgi[i]) return false;
  }
  return true;
}

// "User-Agent" as "USER_AGENT", in pieces.
void EmitCgiName(std::string_view field, ValuePiece emit, void* sink) {
  // Names of any length go out in chunks of at most 64 bytes from this stack buffer, with no
  // allocation; a 100-byte name makes two emits, of 64 and 36 bytes.
  char chunk[64];
  while (!field.empty()) {
    size_t n = std::min(field.size(), sizeof chunk);
    for (size_t i = 0; i < n; ++i) chunk[i] = CgiChar(field[i]);
    emit(sink, std::string_view(chunk, n));
    field.remove_prefix(n);
  }
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

void EmitNumber(unsigned value, ValuePiece emit, void* sink) {
  char text[16];
  // The callers pass 16-bit ports, at most five digits, which fit the buffer.
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  (void)ec;
  emit(sink, std::string_view(text, static_cast<size_t>(end - text)));
}

// Every field whose name matches, joined by ", ".
template <typename Match>
bool EmitFields(const RequestInfo& r, Match match, ValuePiece emit, void* sink) {
  // found also decides the separator: ", " goes before every match but the first, so X-Dup 1 and
  // x-dup 2 give "1, 2". With no match nothing is emitted and the result is false.
  bool found = false;
  for (const auto& [field, text] : r.headers) {
    if (!match(field)) continue;
    if (found) emit(sink, ", ");
    emit(sink, text);
    found = true;
  }
  return found;
}

bool EmitHeader(const RequestInfo& r, std::string_view name, ValuePiece emit, void* sink) {
  return EmitFields(
      r, [name](std::string_view field) { return MetabaseNameEquals(field, name); }, emit, sink);
}

void Append(void* sink, std::string_view piece) { static_cast<std::string*>(sink)->append(piece); }

}  // namespace

// Only the per-request views, the headers, the site and the pending output are dropped; the
// headers vector keeps its capacity. The addresses, ports, scriptName and slashedTarget stay as
// they are.
void RequestInfo::EndRequest() {
  method = target = version = allRaw = serverName = physicalPath = {};
  headers.clear();
  site = nullptr;
  output.clear();
}

// The optional tells a missing field apart from a field whose value is empty.
std::optional<std::string> RequestInfo::Header(std::string_view name) const {
  std::string value;
  if (!EmitHeader(*this, name, &Append, &value)) return std::nullopt;
  return value;
}

std::optional<std::string_view> StoredPseudoHeader(const RequestInfo& request,
                                                   std::string_view name) {
  // These three names are compared exactly, letter case included; any other name gives nullopt.
  if (name == "METHOD") return request.method;
  if (name == "URL") return request.target;
  if (name == "VERSION") return request.version;
  return std::nullopt;
}

bool VisitPseudoHeader(const RequestInfo& request, std::string_view name, ValuePiece emit,
                       void* sink) {
  if (std::optional<std::string_view> stored = StoredPseudoHeader(request, name)) {
    return emit(sink, *stored), true;
  }
  // One trailing colon is dropped, so "Host:" and "Host" name the same field; ":" alone leaves an
  // empty name and is refused.
  if (!name.empty() && name.back() == ':') name.remove_suffix(1);
  if (name.empty()) return false;
  return EmitHeader(request, name, emit, sink);
}

std::optional<std::string_view> StoredServerVariable(const RequestInfo& r, std::string_view n) {
  // With no site the value is empty but present, not nullopt.
  if (n == "INSTANCE_ID") return r.site ? std::string_view(r.site->id) : std::string_view();
  if (n == "SCRIPT_NAME" || n == "URL" || n == "PATH_INFO") return r.scriptName;
  if (n == "PATH_TRANSLATED") return r.physicalPath;
  if (n == "QUERY_STRING") return TargetQuery(r.target);
  if (n == "REQUEST_METHOD") return r.method;
  if (n == "SERVER_PROTOCOL") return r.version;
  if (n == "SERVER_NAME") return r.serverName;
  if (n == "SERVER_PORT_SECURE") return "0";
  if (n == "HTTPS") return "off";
  if (n == "SERVER_SOFTWARE") return "w3svc/1.0";
  if (n == "LOCAL_ADDR") return r.localIp;
  if (n == "REMOTE_ADDR" || n == "REMOTE_HOST") return r.remoteIp;
  if (n == "ALL_RAW") return r.allRaw;
  return std::nullopt;
}

bool VisitServerVariable(const RequestInfo& r, std::string_view n, ValuePiece emit, void* sink) {
  if (std::optional<std::string_view> stored = StoredServerVariable(r, n)) {
    return emit(sink, *stored), true;
  }
  auto one = [&](std::string_view value) {
    emit(sink, value);
    return true;
  };
  // For site 7 the value is "/LM/W3SVC/7"; with no site the prefix is left out and the value is
  // empty, still reported as found.
  if (n == "INSTANCE_META_PATH") {
    if (r.site) emit(sink, "/LM/W3SVC/");
    return one(r.site ? std::string_view(r.site->id) : std::string_view());
  }
  if (n == "SERVER_PORT") return EmitNumber(r.localPort, emit, sink), true;
  if (n == "REMOTE_PORT") return EmitNumber(r.remotePort, emit, sink), true;
  // A missing Content-Length reads as "0" and a missing Content-Type as empty, so both names are
  // always found.
  if (n == "CONTENT_LENGTH") return EmitHeader(r, "Content-Length", emit, sink) || one("0");
  if (n == "CONTENT_TYPE") return EmitHeader(r, "Content-Type", emit, sink) || one("");
  // Duplicate fields each get a line of their own here instead of being joined; the final empty
  // emit makes the result true even when there are no headers.
  if (n == "ALL_HTTP") {
    for (const auto& [field, text] : r.headers) {
      emit(sink, "HTTP_");
      EmitCgiName(field, emit, sink);
      emit(sink, ":");
      emit(sink, text);
      emit(sink, "\n");
    }
    return one("");
  }
  if (StartsWith(n, "HTTP_")) {
    std::string_view wanted = n.substr(5);
    return EmitFields(
        r, [wanted](std::string_view field) { return CgiNameEquals(field, wanted); }, emit, sink);
  }
  if (StartsWith(n, "HEADER_")) return EmitHeader(r, n.substr(7), emit, sink);
  // An unknown name returns false without any emit.
  return false;
}

std::optional<std::string> PseudoHeader(const RequestInfo& request, std::string_view name) {
  std::string value;
  if (!VisitPseudoHeader(request, name, &Append, &value)) return std::nullopt;
  return value;
}

std::optional<std::string> ServerVariable(const RequestInfo& request, std::string_view name) {
  std::string value;
  if (!VisitServerVariable(request, name, &Append, &value)) return std::nullopt;
  return value;
}

}  // namespace ivl
