// The filter interface between the web host (w3svc) and a request filter library loaded into it:
// the three exports a filter offers, the records the host passes in, and the notification and
// status codes. Types are plain C layouts so the host and the filter may be built apart; every
// callback is a function pointer that the host fills in.
//
// Size protocol of GetServerVariable and GetHeader: call with buffer == nullptr and *size == 0 to
// learn the size (the callee answers FALSE, sets errno to ENOBUFS and *size to the value's length
// plus its terminating NUL); then call with a buffer of that size (TRUE, the value and a NUL,
// *size = bytes written including the NUL). An unknown name or a value that cannot be read gives
// FALSE with *size = 0 and errno set (ENOENT for an unknown name). errno is the "last system error"
// of this interface because it is the one per-thread error both modules share.
#pragma once

#include <cstdint>

namespace ivl::isapi {

using BOOL = int;
using DWORD = uint32_t;

inline constexpr BOOL kTrue = 1;
inline constexpr BOOL kFalse = 0;

// Notification flags (HTTP_FILTER_VERSION::dwFlags and the NotificationType of HttpFilterProc).
inline constexpr DWORD SF_NOTIFY_SECURE_PORT = 0x00000001;  // neither port flag means both
inline constexpr DWORD SF_NOTIFY_NONSECURE_PORT = 0x00000002;
inline constexpr DWORD SF_NOTIFY_URL_MAP = 0x00001000;
inline constexpr DWORD SF_NOTIFY_PREPROC_HEADERS = 0x00004000;
inline constexpr DWORD SF_NOTIFY_ORDER_HIGH = 0x00080000;

// Answers of HttpFilterProc.
inline constexpr DWORD SF_STATUS_REQ_FINISHED = 0x08000000;  // the filter answered; end it
inline constexpr DWORD SF_STATUS_REQ_HANDLED_NOTIFICATION = 0x08000001;
inline constexpr DWORD SF_STATUS_REQ_NEXT_NOTIFICATION = 0x08000002;  // go on with the request
inline constexpr DWORD SF_STATUS_REQ_ERROR = 0x08000003;

// Length of the description field of the version record, its terminating NUL included.
inline constexpr DWORD SF_MAX_FILTER_DESC_LEN = 257;

// Filled by GetFilterVersion. The host sets dwServerFilterVersion (and may preset the rest).
struct HTTP_FILTER_VERSION {
  DWORD dwServerFilterVersion;
  DWORD dwFilterVersion;
  char lpszFilterDesc[SF_MAX_FILTER_DESC_LEN];
  DWORD dwFlags;
};

struct HTTP_FILTER_CONTEXT;

using PFN_GetServerVariable = BOOL (*)(HTTP_FILTER_CONTEXT* pfc, const char* variableName,
                                       void* buffer, DWORD* size);
// Writes *bytes bytes to the client synchronously; *bytes becomes the number written.
using PFN_WriteClient = BOOL (*)(HTTP_FILTER_CONTEXT* pfc, const void* buffer, DWORD* bytes,
                                 DWORD reserved);

// One per request and notification call; ServerContext belongs to the host, pFilterContext to the
// filter (the host keeps it for the whole request).
struct HTTP_FILTER_CONTEXT {
  DWORD cbSize;
  DWORD Revision;
  void* ServerContext;
  void* pFilterContext;
  PFN_GetServerVariable GetServerVariable;
  PFN_WriteClient WriteClient;
};

// SF_NOTIFY_PREPROC_HEADERS: the request line and headers are known. Pseudo-headers "METHOD" and
// "URL" (the raw request target: path, and query after "?") are offered beside the header names
// ("Host:" style, with the colon).
struct HTTP_FILTER_PREPROC_HEADERS {
  BOOL (*GetHeader)(HTTP_FILTER_CONTEXT* pfc, const char* name, void* buffer, DWORD* size);
};

// SF_NOTIFY_URL_MAP: the URL and the physical path the host mapped it to, both NUL-terminated.
struct HTTP_FILTER_URL_MAP {
  const char* pszURL;
  char* pszPhysicalPath;
  DWORD cbPathBuff;
};

// The exports of a filter library, looked up by these names.
inline constexpr const char* kGetFilterVersionName = "GetFilterVersion";
inline constexpr const char* kHttpFilterProcName = "HttpFilterProc";
inline constexpr const char* kTerminateFilterName = "TerminateFilter";

using PFN_GetFilterVersion = BOOL (*)(HTTP_FILTER_VERSION* version);
using PFN_HttpFilterProc = DWORD (*)(HTTP_FILTER_CONTEXT* pfc, DWORD notificationType,
                                     void* notification);
using PFN_TerminateFilter = BOOL (*)(DWORD flags);

}  // namespace ivl::isapi

// The exports, declared for the filter library that defines them (kept visible when the library
// hides everything else).
#define IVL_FILTER_EXPORT __attribute__((visibility("default")))
extern "C" {
IVL_FILTER_EXPORT ivl::isapi::BOOL GetFilterVersion(ivl::isapi::HTTP_FILTER_VERSION* version);
IVL_FILTER_EXPORT ivl::isapi::DWORD HttpFilterProc(ivl::isapi::HTTP_FILTER_CONTEXT* pfc,
                                                   ivl::isapi::DWORD notificationType,
                                                   void* notification);
IVL_FILTER_EXPORT ivl::isapi::BOOL TerminateFilter(ivl::isapi::DWORD flags);
}
