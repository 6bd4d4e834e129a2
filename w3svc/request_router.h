// The way of one request through the host, apart from the connection that carries it: a complete
// head goes in (site, the filters' notifications, URL map, then the file or the host's own page)
// and an answer value comes out, which the session (http_session.h) queues and sends. No socket
// and no coroutine here.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "w3svc/beneath_open.h"
#include "w3svc/file_response.h"
#include "w3svc/filter_set.h"
#include "w3svc/host_responses.h"
#include "w3svc/request_filters.h"
#include "w3svc/request_head.h"
#include "w3svc/request_info.h"
#include "w3svc/url_map.h"
#include "w3svc/web_config.h"

namespace ivl {

// The answer to one request, as the session sends it: its bytes in order, then a large file.
// The texts lie in the router's buffers and stay valid until the request ends (EndRequest).
struct Reply {
  // The filters' output and the host's page, the file's head, a small file's bytes.
  std::array<std::string_view, 3> pieces{};
  UniqueFd file;  // a large file, sent after the pieces
  std::uint64_t fileSize = 0;
  bool keepAlive = false;  // the connection goes on after this answer
};

// The router of one connection. It keeps the capacity of every text it fills (the request's
// description, its mapped path, the file's head and bytes, the pages) from request to request:
// a clean request allocates nothing.
class RequestRouter {
 public:
  RequestRouter(const WebConfig& config, const FilterSet& filters, const SiteFolders& folders,
                const sockaddr_storage& local, const sockaddr_storage& remote);
  RequestRouter(const RequestRouter&) = delete;
  RequestRouter& operator=(const RequestRouter&) = delete;

  // The answer to a complete head. `keepAlive`: the connection may go on after it (the client
  // asks so, nothing of it is left unread and the worker is not stopping); the answer may still
  // end the connection. The request's texts are views into `req` and `rawHead`, which the caller
  // keeps, as the answer, until it calls EndRequest.
  Reply Route(const RequestHead& req, std::string_view rawHead, bool keepAlive);
  // The host's page for a head that was refused before it could be routed; the connection ends
  // after it.
  Reply Refuse(unsigned status);
  // After the answer went out, before the head and the buffers it points into are reused.
  void EndRequest();

 private:
  struct Request;  // what one request's steps share, in Route

  void Handle(Request& r, const RequestHead& req, std::string_view rawHead);
  void QueueError(Request& r, unsigned status);
  // The host's page for head.status; the version and keep-alive are the request's.
  void QueuePage(Request& r, ResponseHead head);
  bool AfterFilters(Request& r, FilterOutcome outcome);
  bool CheckLinkedDefaultDoc(Request& r, RequestFilters& filters, FileResponder::Answer& answer);

  const WebConfig& config_;
  const FilterSet& filters_;
  const SiteFolders& folders_;
  FileResponder files_;
  RequestInfo info_;
  MappedUrl map_;
  std::string real_;     // where a link of the mapped path leads, for OpenMapped
  std::string docPath_;  // a linked default document's path, when the filters judge it
  std::string docUrl_;
  std::string pages_;  // the filters' output and the host's pages of the answer
};

}  // namespace ivl
