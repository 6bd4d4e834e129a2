#include "w3svc/request_filters.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "w3svc/host_log.h"

namespace ivl {

namespace {

using isapi::BOOL;
using isapi::DWORD;
using isapi::HTTP_FILTER_CONTEXT;

constexpr DWORD kPhysicalPathRoom = 4096;

RequestInfo* RequestOf(HTTP_FILTER_CONTEXT* pfc) {
  return pfc ? static_cast<RequestInfo*>(pfc->ServerContext) : nullptr;
}

// Copies the pieces of a value while they fit in the caller's buffer, and counts them all.
struct ValueSink {
  char* out;
  size_t capacity;  // bytes the value may take, without its NUL
  size_t length;    // of the whole value
};

void CopyWhileItFits(void* sink, std::string_view piece) {
  auto& s = *static_cast<ValueSink*>(sink);
  // (capacity is 0 without a buffer, so an empty piece is the only one that could reach a null out)
  if (!piece.empty() && s.length + piece.size() <= s.capacity) {
    std::memcpy(s.out + s.length, piece.data(), piece.size());
  }
  s.length += piece.size();
}

ValueSink SinkFor(void* buffer, const DWORD* size) {
  return {static_cast<char*>(buffer), buffer && *size > 0 ? *size - 1 : 0, 0};
}

// The end of the size protocol: with space for the whole value and its NUL, ends it with the NUL
// and answers TRUE; otherwise answers FALSE with errno ENOBUFS and *size the buffer size needed.
BOOL Settle(const ValueSink& sink, void* buffer, DWORD* size) {
  const DWORD needed = static_cast<DWORD>(sink.length + 1);
  if (!buffer || *size < needed) {
    *size = needed;
    errno = ENOBUFS;
    return isapi::kFalse;
  }
  sink.out[sink.length] = '\0';
  *size = needed;
  return isapi::kTrue;
}

using ValueStored = std::optional<std::string_view> (*)(const RequestInfo&, std::string_view);
using ValueVisit = bool (*)(const RequestInfo&, std::string_view, ValuePiece, void*);

// The size protocol over a value. Most values are one text the request holds and are copied
// straight; the others are handed in pieces and counted and copied in one walk over them. The
// caller's first call (no buffer) learns the size, the second is copied into. A buffer too
// small for a value in several pieces may be left holding its first pieces. One body for both
// callbacks, so that a request runs one copy.
[[gnu::noinline]] BOOL Answer(ValueStored stored, ValueVisit visit, HTTP_FILTER_CONTEXT* pfc,
                              const char* name, void* buffer, DWORD* size) {
  RequestInfo* request = RequestOf(pfc);
  if (!request || !name || !size) {
    errno = EINVAL;
    return isapi::kFalse;
  }
  const std::string_view wanted(name);
  if (std::optional<std::string_view> value = stored(*request, wanted)) {
    return CopyOutValue(*value, buffer, size);
  }
  ValueSink sink = SinkFor(buffer, size);
  if (!visit(*request, wanted, &CopyWhileItFits, &sink)) {
    *size = 0;
    errno = ENOENT;
    return isapi::kFalse;
  }
  return Settle(sink, buffer, size);
}

BOOL GetServerVariableCallback(HTTP_FILTER_CONTEXT* pfc, const char* name, void* buffer,
                               DWORD* size) {
  return Answer(&StoredServerVariable, &VisitServerVariable, pfc, name, buffer, size);
}

BOOL GetHeaderCallback(HTTP_FILTER_CONTEXT* pfc, const char* name, void* buffer, DWORD* size) {
  return Answer(&StoredPseudoHeader, &VisitPseudoHeader, pfc, name, buffer, size);
}

BOOL WriteClientCallback(HTTP_FILTER_CONTEXT* pfc, const void* buffer, DWORD* bytes,
                         DWORD /*reserved*/) {
  RequestInfo* request = RequestOf(pfc);
  if (!request || !bytes || (!buffer && *bytes != 0)) {
    errno = EINVAL;
    return isapi::kFalse;
  }
  // Sent in order, before anything else of this request, once the notification returns.
  request->output.append(static_cast<const char*>(buffer), *bytes);
  return isapi::kTrue;
}

}  // namespace

BOOL CopyOutValue(std::string_view value, void* buffer, DWORD* size) {
  ValueSink sink = SinkFor(buffer, size);
  CopyWhileItFits(&sink, value);  // one piece: copied only when it fits
  return Settle(sink, buffer, size);
}

RequestFilters::RequestFilters(const SiteFilterChain& chain, RequestInfo& request)
    : chain_(chain), request_(request) {
  if (chain.filters.size() > inline_.size()) more_.resize(chain.filters.size());
  contexts_ = more_.empty() ? inline_.data() : more_.data();
  for (size_t i = 0; i < chain.filters.size(); ++i) {
    HTTP_FILTER_CONTEXT& pfc = contexts_[i];
    pfc.cbSize = sizeof(HTTP_FILTER_CONTEXT);
    pfc.Revision = 1;
    pfc.ServerContext = &request_;
    pfc.pFilterContext = nullptr;
    pfc.GetServerVariable = &GetServerVariableCallback;
    pfc.WriteClient = &WriteClientCallback;
  }
}

FilterOutcome RequestFilters::Notify(DWORD notification, void* data) {
  for (size_t i = 0; i < chain_.filters.size(); ++i) {
    const FilterLibrary* lib = chain_.filters[i];
    if (!lib->Wants(notification)) continue;
    DWORD status = isapi::SF_STATUS_REQ_ERROR;
    try {
      status = lib->Call(&contexts_[i], notification, data);
    } catch (...) {
      HostLog(HostLogLevel::Error, "filter " + lib->Path() + " threw out of HttpFilterProc");
      return FilterOutcome::Failed;
    }
    switch (status) {
      case isapi::SF_STATUS_REQ_FINISHED: return FilterOutcome::Finished;
      case isapi::SF_STATUS_REQ_ERROR: return FilterOutcome::Failed;
      case isapi::SF_STATUS_REQ_HANDLED_NOTIFICATION:
        return FilterOutcome::Continue;  // the later filters skip this notification
      default: break;
    }
  }
  return FilterOutcome::Continue;
}

FilterOutcome RequestFilters::PreprocHeaders() {
  isapi::HTTP_FILTER_PREPROC_HEADERS data{};
  data.GetHeader = &GetHeaderCallback;
  return Notify(isapi::SF_NOTIFY_PREPROC_HEADERS, &data);
}

FilterOutcome RequestFilters::UrlMap(const std::string& url, std::string_view& physicalPath) {
  // The buffer a filter may write the physical path into: one buffer per thread, kept (a filter
  // runs to its end on the thread that called it), and not cleared: the path ends in its NUL.
  thread_local std::unique_ptr<char[]> room;
  thread_local size_t roomSize = 0;
  const size_t needed = std::max<size_t>(kPhysicalPathRoom, physicalPath.size() + 1);
  if (roomSize < needed) {
    room = std::make_unique_for_overwrite<char[]>(needed);
    roomSize = needed;
  }
  std::memcpy(room.get(), physicalPath.data(), physicalPath.size());
  room[physicalPath.size()] = '\0';
  isapi::HTTP_FILTER_URL_MAP data{};
  data.pszURL = url.c_str();
  data.pszPhysicalPath = room.get();
  data.cbPathBuff = static_cast<DWORD>(needed);
  FilterOutcome outcome = Notify(isapi::SF_NOTIFY_URL_MAP, &data);
  room[needed - 1] = '\0';
  physicalPath = std::string_view(room.get(), ::strnlen(room.get(), needed));
  return outcome;
}

}  // namespace ivl
