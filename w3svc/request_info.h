// What the host knows of one request, as the router and the filters read it: pseudo-headers,
// header fields and server variables. The request's own texts are views into its head as the
// connection read and parsed it, valid until the request ends; nothing of the head is copied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "w3svc/web_config.h"

namespace ivl {

struct RequestInfo {
  std::string_view method;
  std::string_view target;   // the raw request target: path, and query after "?"
  std::string_view version;  // "HTTP/1.1"
  std::string_view allRaw;   // the header lines exactly as received, each ending in CR LF
  // Name and value, in order; the vector's capacity is kept from request to request.
  std::vector<std::pair<std::string_view, std::string_view>> headers;
  // The target of an absolute form without a path ("http://h?q"), which has no "/" to point at.
  std::string slashedTarget;

  std::string localIp;
  uint16_t localPort = 0;
  std::string remoteIp;
  uint16_t remotePort = 0;

  const SiteConfig* site = nullptr;
  std::string_view serverName;    // Host without its port, or the local address
  std::string scriptName;         // the decoded URL path (the raw one when it does not decode)
  std::string_view physicalPath;  // known after the URL map; the router's mapped path

  // At the end of the request: its views are dropped before what they point into goes.
  void EndRequest();

  std::string output;  // bytes from WriteClient, not yet sent

  // First field of that name (letter case free); several are joined by ", ".
  std::optional<std::string> Header(std::string_view name) const;
};

// The value of a pseudo-header or server variable, handed over in pieces (emit(std::string_view)
// once per piece, in order) so that nothing is copied or allocated; false for an unknown name
// or a field the request lacks (emit is then never called).
using ValuePiece = void (*)(void* sink, std::string_view piece);
bool VisitPseudoHeader(const RequestInfo& request, std::string_view name, ValuePiece emit,
                       void* sink);
bool VisitServerVariable(const RequestInfo& request, std::string_view name, ValuePiece emit,
                         void* sink);

// The value when it is one text the request holds (METHOD, URL, INSTANCE_ID, ALL_RAW and most
// others), so that a caller copies it without a visit; nullopt for a value built of pieces or
// an unknown name, which the visits above answer.
std::optional<std::string_view> StoredPseudoHeader(const RequestInfo& request,
                                                   std::string_view name);
std::optional<std::string_view> StoredServerVariable(const RequestInfo& request,
                                                     std::string_view name);

// "METHOD", "URL", "VERSION", or a field name with or without its colon ("Host:").
std::optional<std::string> PseudoHeader(const RequestInfo& request, std::string_view name);

// INSTANCE_ID, SCRIPT_NAME, SERVER_NAME, SERVER_PORT, REMOTE_ADDR, ALL_RAW, ALL_HTTP, HTTP_<FIELD>
// and the other usual CGI names; nothing for an unknown name or a field the request lacks.
std::optional<std::string> ServerVariable(const RequestInfo& request, std::string_view name);

}  // namespace ivl
