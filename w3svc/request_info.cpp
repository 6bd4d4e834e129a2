#include "w3svc/request_info.h"

#include "platform/metabase/metabase_key.h"
#include "w3svc/url_map.h"

namespace ivl {

namespace {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// "User-Agent" -> "USER_AGENT".
std::string CgiName(std::string_view field) {
  std::string name;
  name.reserve(field.size());
  for (char c : field) name.push_back(c == '-' ? '_' : Upper(c));
  return name;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::optional<std::string> RequestInfo::Header(std::string_view name) const {
  std::optional<std::string> value;
  for (const auto& [field, text] : headers) {
    if (!MetabaseNameEquals(field, name)) continue;
    if (value) {
      *value += ", ";
      *value += text;
    } else {
      value = text;
    }
  }
  return value;
}

std::optional<std::string> PseudoHeader(const RequestInfo& request, std::string_view name) {
  if (name == "METHOD") return request.method;
  if (name == "URL") return request.target;
  if (name == "VERSION") return request.version;
  if (!name.empty() && name.back() == ':') name.remove_suffix(1);
  if (name.empty()) return std::nullopt;
  return request.Header(name);
}

std::optional<std::string> ServerVariable(const RequestInfo& r, std::string_view name) {
  const std::string_view n = name;
  if (n == "INSTANCE_ID") return r.site ? r.site->id : std::string();
  if (n == "INSTANCE_META_PATH") return r.site ? "/LM/W3SVC/" + r.site->id : std::string();
  if (n == "SCRIPT_NAME" || n == "URL" || n == "PATH_INFO") return r.scriptName;
  if (n == "PATH_TRANSLATED") return r.physicalPath;
  if (n == "QUERY_STRING") return std::string(TargetQuery(r.target));
  if (n == "REQUEST_METHOD") return r.method;
  if (n == "SERVER_PROTOCOL") return r.version;
  if (n == "SERVER_NAME") return r.serverName;
  if (n == "SERVER_PORT") return std::to_string(r.localPort);
  if (n == "SERVER_PORT_SECURE") return std::string("0");
  if (n == "HTTPS") return std::string("off");
  if (n == "SERVER_SOFTWARE") return std::string("w3svc/1.0");
  if (n == "LOCAL_ADDR") return r.localIp;
  if (n == "REMOTE_ADDR" || n == "REMOTE_HOST") return r.remoteIp;
  if (n == "REMOTE_PORT") return std::to_string(r.remotePort);
  if (n == "ALL_RAW") return r.allRaw;
  if (n == "CONTENT_LENGTH") return r.Header("Content-Length").value_or("0");
  if (n == "CONTENT_TYPE") return r.Header("Content-Type").value_or("");
  if (n == "ALL_HTTP") {
    std::string all;
    for (const auto& [field, text] : r.headers) {
      all += "HTTP_" + CgiName(field) + ":" + text + "\n";
    }
    return all;
  }
  if (StartsWith(n, "HTTP_") || StartsWith(n, "HEADER_")) {
    bool cgi = StartsWith(n, "HTTP_");
    std::string_view wanted = n.substr(cgi ? 5 : 7);
    std::optional<std::string> value;
    for (const auto& [field, text] : r.headers) {
      bool match = cgi ? CgiName(field) == wanted : MetabaseNameEquals(field, wanted);
      if (!match) continue;
      value = value ? *value + ", " + text : text;
    }
    return value;
  }
  return std::nullopt;
}

}  // namespace ivl
