// Runs a site's filters over one request: the ISAPI filter context the host hands each filter,
// its callbacks (GetServerVariable, WriteClient, GetHeader with the two-call size protocol), and
// the preproc-headers and URL-map notifications in filter order.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/isapi/http_filter.h"
#include "w3svc/filter_set.h"
#include "w3svc/request_info.h"

namespace ivl {

enum class FilterOutcome {
  Continue,  // go on with the request
  Finished,  // a filter answered: send what it wrote, then nothing more, and close
  Failed,    // a filter reported an error (or threw): the host answers 500
};

class RequestFilters {
 public:
  RequestFilters(const SiteFilterChain& chain, RequestInfo& request);
  RequestFilters(const RequestFilters&) = delete;
  RequestFilters& operator=(const RequestFilters&) = delete;

  FilterOutcome PreprocHeaders();
  // In: the mapped path; out: the path as the filters left it (a filter may change it), in the
  // notification's buffer, valid until the next URL-map notification of the thread.
  FilterOutcome UrlMap(const std::string& url, std::string_view& physicalPath);

 private:
  FilterOutcome Notify(isapi::DWORD notification, void* data);

  const SiteFilterChain& chain_;
  RequestInfo& request_;
  // One context per filter, kept for the request; a site's few filters need no allocation.
  std::array<isapi::HTTP_FILTER_CONTEXT, 4> inline_{};
  std::vector<isapi::HTTP_FILTER_CONTEXT> more_;
  isapi::HTTP_FILTER_CONTEXT* contexts_ = nullptr;
};

// The size protocol: with space for the value and its NUL, copies both and answers TRUE;
// otherwise answers FALSE with errno ENOBUFS and *size the buffer size needed.
isapi::BOOL CopyOutValue(std::string_view value, void* buffer, isapi::DWORD* size);

}  // namespace ivl
