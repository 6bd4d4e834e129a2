#include "w3svc/request_router.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <optional>
#include <string>
#include <utility>

#include "core/diag/debug_trace.h"

namespace ivl {

namespace http = boost::beast::http;

namespace {

// The text and port of an address, into `ip`, whose capacity is kept.
std::uint16_t AddressText(const sockaddr_storage& address, std::string& ip) {
  char text[INET6_ADDRSTRLEN] = "";
  std::uint16_t port = 0;
  if (address.ss_family == AF_INET6) {
    const auto& a6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (IN6_IS_ADDR_V4MAPPED(&a6.sin6_addr)) {
      ::inet_ntop(AF_INET, &a6.sin6_addr.s6_addr[12], text, sizeof text);
    } else {
      ::inet_ntop(AF_INET6, &a6.sin6_addr, text, sizeof text);
    }
    port = ntohs(a6.sin6_port);
  } else if (address.ss_family == AF_INET) {
    const auto& a4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &a4.sin_addr, text, sizeof text);
    port = ntohs(a4.sin_port);
  }
  ip.assign(text);
  return port;
}

}  // namespace

// One request on its way: the answer being built and what its steps need to know of the head.
struct RequestRouter::Request {
  Reply reply;
  unsigned version = 11;
  bool headOnly = false;  // the answer to HEAD keeps its Content-Length but has no body
};

RequestRouter::RequestRouter(const WebConfig& config, const FilterSet& filters,
                             const SiteFolders& folders, const sockaddr_storage& local,
                             const sockaddr_storage& remote)
    : config_(config), filters_(filters), folders_(folders) {
  info_.localPort = AddressText(local, info_.localIp);
  info_.remotePort = AddressText(remote, info_.remoteIp);
}

Reply RequestRouter::Route(const RequestHead& req, std::string_view rawHead, bool keepAlive) {
  pages_.clear();
  Request r;
  r.reply.keepAlive = keepAlive;
  r.version = req.version();
  r.headOnly = req.method() == http::verb::head;
  Handle(r, req, rawHead);
  return std::move(r.reply);
}

void RequestRouter::EndRequest() {
  info_.EndRequest();
  pages_.clear();
}

Reply RequestRouter::Refuse(unsigned status) {
  pages_.clear();
  Request r;
  QueueError(r, status);
  return std::move(r.reply);
}

void RequestRouter::QueueError(Request& r, unsigned status) { QueuePage(r, {.status = status}); }

void RequestRouter::QueuePage(Request& r, ResponseHead head) {
  head.version = r.version;
  head.keepAlive = r.reply.keepAlive;
  AppendErrorPage(head, r.headOnly, pages_);
  r.reply.pieces[0] = pages_;
}

// What a filter wrote goes out first, before anything else of the answer. False when the
// request goes on; true when the filter finished it (nothing more is sent then).
bool RequestRouter::AfterFilters(Request& r, FilterOutcome outcome) {
  const bool wrote = !info_.output.empty();
  pages_.append(info_.output);
  r.reply.pieces[0] = pages_;
  info_.output.clear();
  if (outcome == FilterOutcome::Continue) return false;
  r.reply.keepAlive = false;
  if (outcome == FilterOutcome::Failed && !wrote) QueueError(r, 500);
  return true;
}

// A folder's default document that is a link is judged as the file it leads to, as a link in
// the request's own path is: the URL-map notification runs again, for the document's URL and the
// file really served. False when the filters or a failed remap finished the request.
bool RequestRouter::CheckLinkedDefaultDoc(Request& r, RequestFilters& filters,
                                          FileResponder::Answer& answer) {
  if (!answer.docLinked) return true;  // not a link: the folder's own check stands
  const std::string& root = map_.vdir->physical;
  docPath_.assign(root);
  if (root != "/") docPath_.push_back('/');
  docPath_.append(answer.docReal);

  docUrl_.assign(info_.scriptName);
  if (docUrl_.empty() || docUrl_.back() != '/') docUrl_.push_back('/');
  docUrl_.append(answer.defaultDoc);
  std::string_view physical = docPath_;
  FilterOutcome outcome = filters.UrlMap(docUrl_, physical);
  if (outcome != FilterOutcome::Continue || !info_.output.empty()) {
    if (AfterFilters(r, outcome)) return false;
  }
  if (physical == docPath_) return true;
  std::optional<MappedUrl> remapped = RemapPhysical(*info_.site, physical);
  if (!remapped) {
    QueueError(r, 403);
    return false;
  }
  map_ = std::move(*remapped);
  info_.physicalPath = map_.physical;
  answer = files_.Prepare(FileRequest{.map = map_,
                                      .request = info_,
                                      .folders = folders_,
                                      .version = r.version,
                                      .keepAlive = r.reply.keepAlive,
                                      .headOnly = r.headOnly});
  return true;
}

// The steps of one request: site, preproc-headers notification, URL map and its notification,
// then the file. The request's texts are views in info_ into the head; the mapped path lives in
// map_ alone, whose capacity is kept from request to request.
void RequestRouter::Handle(Request& r, const RequestHead& req, std::string_view rawHead) {
  RequestInfo& info = info_;
  std::optional<std::string_view> host = DescribeRequest(req, rawHead, info);
  if (!host) {
    r.reply.keepAlive = false;
    return QueueError(r, 400);
  }
  info.physicalPath = {};
  info.output.clear();

  info.site = MatchSite(config_, info.localIp, info.localPort, *host);
  if (!info.site) {
    r.reply.keepAlive = false;
    return QueueError(r, 400);
  }
  const SiteFilterChain& chain = filters_.ForSite(info.site->id);
  if (chain.unavailable) {
    r.reply.keepAlive = false;
    return QueueError(r, 503);
  }

  const bool decoded = DecodeUrlPath(TargetPath(info.target), info.scriptName);
  if (!decoded) info.scriptName.assign(TargetPath(info.target));

  RequestFilters filters(chain, info);
  if (!chain.filters.empty()) {
    FilterOutcome outcome = filters.PreprocHeaders();
    if (outcome != FilterOutcome::Continue || !info.output.empty()) {
      if (AfterFilters(r, outcome)) return;
    }
  }

  if (!decoded) {
    DebugOut("w3svc: refused URL {}", info.target);
    r.reply.keepAlive = false;
    return QueueError(r, 400);
  }
  if (!MapUrl(*info.site, info.scriptName, map_)) return QueueError(r, 404);
  // With filters the file is opened before they judge it, and that open is what is served.
  std::optional<LocatedFile> opened;
  if (!chain.filters.empty()) opened = OpenMapped(folders_, map_, real_);
  // The mapped path is held once, in map_; the request and the notification point at it.
  info.physicalPath = map_.physical;
  if (!chain.filters.empty()) {
    std::string_view physical = map_.physical;
    FilterOutcome outcome = filters.UrlMap(info.scriptName, physical);
    if (outcome != FilterOutcome::Continue || !info.output.empty()) {
      if (AfterFilters(r, outcome)) return;
    }
    if (physical != map_.physical) {
      std::optional<MappedUrl> remapped = RemapPhysical(*info.site, physical);
      if (!remapped) return QueueError(r, 403);
      map_ = std::move(*remapped);
      info.physicalPath = map_.physical;
      opened.reset();  // another file: opened anew
    }
  }

  if (req.method() != http::verb::get && req.method() != http::verb::head) {
    return QueuePage(r, {.status = 405, .allow = "GET, HEAD"});
  }
  FileResponder::Answer answer = files_.Prepare(FileRequest{.map = map_,
                                                            .request = info,
                                                            .folders = folders_,
                                                            .version = r.version,
                                                            .keepAlive = r.reply.keepAlive,
                                                            .headOnly = r.headOnly,
                                                            .opened = opened ? &*opened : nullptr,
                                                            .locateDoc = !chain.filters.empty()});
  if (!chain.filters.empty() && !answer.defaultDoc.empty() &&
      !CheckLinkedDefaultDoc(r, filters, answer))
    return;
  if (answer.status == 301) {
    return QueuePage(r, {.status = 301, .location = answer.location});
  }
  if (answer.status != 0) {
    if (answer.status == 500) r.reply.keepAlive = false;  // its page says so
    return QueueError(r, answer.status);
  }
  r.reply.pieces[1] = files_.Head();
  if (r.headOnly) return;
  if (!answer.fd.Valid()) {
    r.reply.pieces[2] = files_.Body(answer.size);
    return;
  }
  r.reply.file = std::move(answer.fd);
  r.reply.fileSize = answer.size;
}

}  // namespace ivl
