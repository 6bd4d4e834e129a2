// Arbitrary bytes as what a client sends on one connection: request heads parsed one after the
// other as the session does, each fed whole and again in pieces (which must agree), then described
// for the filters, matched to a site, decoded and mapped, and read back through the server
// variables a filter asks for.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "w3svc/request_head.h"
#include "w3svc/request_info.h"
#include "w3svc/url_map.h"
#include "w3svc/web_config.h"

namespace {

using Status = ivl::RequestHeadParser::Status;

constexpr std::size_t kMaxHead = 4096;
constexpr int kMaxRequests = 8;

void Require(bool condition) {
  if (!condition) std::abort();
}

ivl::WebConfig MakeConfig() {
  ivl::WebConfig config;
  ivl::SiteConfig one;
  one.id = "1";
  one.bindings = {{"127.0.0.1", 80, ""}};
  one.vdirs = {{"/images", "/srv/images"}, {"/", "/srv/site"}};
  ivl::SiteConfig two;
  two.id = "2";
  two.bindings = {{"", 80, "www.other.test"}};
  two.vdirs = {{"/", "/srv/other"}};
  config.sites = {one, two};
  return config;
}

// The same bytes fed in pieces, sized by the input's own bytes: the same answer at the end.
Status ParseInPieces(std::string_view received, std::size_t& headBytes) {
  ivl::RequestHeadParser parser(kMaxHead);
  Status status = Status::NeedMore;
  std::size_t have = 0;
  while (status == Status::NeedMore && have < received.size()) {
    have = std::min(received.size(), have + 1 + static_cast<unsigned char>(received[have]) % 97);
    status = parser.Parse(received.substr(0, have));
  }
  headBytes = parser.HeadBytes();
  return status;
}

void Append(void* sink, std::string_view piece) { static_cast<std::string*>(sink)->append(piece); }

void Describe(const ivl::WebConfig& config, const ivl::RequestHeadParser& parser,
              std::string_view rawHead, ivl::RequestInfo& info) {
  std::optional<std::string_view> host = ivl::DescribeRequest(parser.Head(), rawHead, info);
  if (!host) return;
  Require(info.headers.size() ==
          static_cast<std::size_t>(std::distance(parser.Head().begin(), parser.Head().end())));
  Require(info.allRaw.size() <= rawHead.size());
  Require(!info.serverName.empty());
  const ivl::SiteConfig* site = ivl::MatchSite(config, info.localIp, info.localPort, *host);
  info.site = site;
  info.scriptName.clear();
  ivl::MappedUrl mapped;
  if (ivl::DecodeUrlPath(ivl::TargetPath(info.target), info.scriptName) && site) {
    Require(ivl::MapUrl(*site, info.scriptName, mapped));
    info.physicalPath = mapped.physical;
  }
  static const char* const kNames[] = {"ALL_RAW",     "ALL_HTTP",        "HTTP_HOST",
                                       "HTTP_COOKIE", "QUERY_STRING",    "SCRIPT_NAME",
                                       "SERVER_NAME", "CONTENT_LENGTH",  "HEADER_Host",
                                       "INSTANCE_ID", "PATH_TRANSLATED", "REMOTE_PORT"};
  std::string value;
  for (const char* name : kNames) {
    value.clear();
    ivl::VisitServerVariable(info, name, &Append, &value);
    std::optional<std::string> copy = ivl::ServerVariable(info, name);
    Require(!copy || *copy == value);
  }
  for (const char* name : {"METHOD", "URL", "VERSION", "Host:", "User-Agent:"}) {
    value.clear();
    ivl::VisitPseudoHeader(info, name, &Append, &value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ivl::WebConfig config = MakeConfig();
  std::string_view received(reinterpret_cast<const char*>(data), size);
  ivl::RequestHeadParser parser(kMaxHead);
  ivl::RequestInfo info;
  info.localIp = "127.0.0.1";
  info.localPort = 80;
  info.remoteIp = "127.0.0.2";
  info.remotePort = 40000;
  // Requests one after the other on a kept connection, as long as each one leaves it open.
  for (int request = 0; request < kMaxRequests && !received.empty(); ++request) {
    Status status = parser.Parse(received);
    std::size_t piecesBytes = 0;
    Status inPieces = ParseInPieces(received, piecesBytes);
    Require((status == Status::Complete) == (inPieces == Status::Complete));
    if (status != Status::Complete) break;
    Require(piecesBytes == parser.HeadBytes());
    Require(parser.HeadBytes() > 0 && parser.HeadBytes() <= received.size());
    Describe(config, parser, parser.RawHead(received), info);
    const bool keepAlive = parser.Head().keep_alive() && !parser.HasBody();
    received.remove_prefix(parser.HeadBytes());
    info.EndRequest();
    parser.Reset();
    if (!keepAlive) break;
  }
  return 0;
}
