/*
 * Plays the web host for a filter under test: the constructor points the context's callbacks at
 * static functions that find the object again through ServerContext. Server variables and headers
 * both pass through Provide, which applies the two-call size protocol and any planted sizes or
 * failures. What the filter sends through WriteClient accumulates in written.
 */
#include "tests/support/fake_filter_request.h"

#include <cerrno>
#include <cstring>

namespace ivl::testing {

using namespace ivl::isapi;

FakeFilterRequest::FakeFilterRequest() {
  context.cbSize = sizeof context;
  // Callbacks find the object only through this pointer, so it must not move; Make returns a
  // unique_ptr and copying is deleted.
  context.ServerContext = this;
  context.GetServerVariable = &GetServerVariableCb;
  context.WriteClient = &WriteClientCb;
  headers.GetHeader = &GetHeaderCb;
}

std::unique_ptr<FakeFilterRequest> FakeFilterRequest::Make(std::string method, std::string url,
                                                           std::string physicalPath) {
  auto r = std::make_unique<FakeFilterRequest>();
  r->serverVars = {
      {"INSTANCE_ID", "1"},
      {"SCRIPT_NAME", url.substr(0, url.find('?'))},
      {"SERVER_NAME", "www.example.test"},
      {"SERVER_PORT", "80"},
      {"REMOTE_ADDR", "192.0.2.7"},
      {"ALL_RAW", "Host: www.example.test\r\nUser-Agent: Mozilla/5.0\r\nAccept: */*\r\n"}};
  r->headerValues = {{"METHOD", std::move(method)}, {"URL", url}};
  r->SetUrlMap(url, std::move(physicalPath));
  return r;
}

void FakeFilterRequest::SetUrlMap(std::string url, std::string physicalPath) {
  mapUrl = std::move(url);
  mapPath = std::move(physicalPath);
  mapPath.reserve(mapPath.size() + 1);
  // urlMap points into mapUrl and mapPath, so changing those strings directly needs a fresh
  // SetUrlMap call.
  urlMap.pszURL = mapUrl.c_str();
  urlMap.pszPhysicalPath = mapPath.data();
  // The size counts the terminating null: "/srv/www/index.htm" (18 characters) gives 19.
  urlMap.cbPathBuff = static_cast<DWORD>(mapPath.size() + 1);
}

FakeFilterRequest& FakeFilterRequest::Self(HTTP_FILTER_CONTEXT* pfc) {
  return *static_cast<FakeFilterRequest*>(pfc->ServerContext);
}

BOOL FakeFilterRequest::Provide(const std::map<std::string, std::string>& values, const char* name,
                                void* buffer, DWORD* size) {
  const auto it = values.find(name);
  if (it == values.end()) {
    *size = 0;
    errno = ENOENT;
    return kFalse;
  }
  // Sizes include the terminating null, so "GET" needs 4.
  const auto need = static_cast<DWORD>(it->second.size() + 1);
  // First call, with no buffer: report the needed size, or the size planted in reportedSize, and
  // fail with ENOBUFS as the host does.
  if (buffer == nullptr) {
    const auto reported = reportedSize.find(name);
    *size = reported != reportedSize.end() ? reported->second : need;
    errno = ENOBUFS;
    return kFalse;
  }
  // Any entry for the name triggers this, whatever its bool value.
  if (failSecondCall.count(name) != 0) {
    errno = EIO;
    return kFalse;
  }
  if (*size < need) {
    *size = need;
    errno = ENOBUFS;
    return kFalse;
  }
  std::memcpy(buffer, it->second.c_str(), need);
  *size = need;
  return kTrue;
}

BOOL FakeFilterRequest::GetServerVariableCb(HTTP_FILTER_CONTEXT* pfc, const char* name,
                                            void* buffer, DWORD* size) {
  return Self(pfc).Provide(Self(pfc).serverVars, name, buffer, size);
}

BOOL FakeFilterRequest::GetHeaderCb(HTTP_FILTER_CONTEXT* pfc, const char* name, void* buffer,
                                    DWORD* size) {
  // Counted before the lookup, so size-only and failed calls count too.
  ++Self(pfc).headerCalls[name];
  return Self(pfc).Provide(Self(pfc).headerValues, name, buffer, size);
}

BOOL FakeFilterRequest::WriteClientCb(HTTP_FILTER_CONTEXT* pfc, const void* buffer, DWORD* bytes,
                                      DWORD) {
  Self(pfc).written.append(static_cast<const char*>(buffer), *bytes);
  ++Self(pfc).writeCalls;
  return kTrue;
}

}  // namespace ivl::testing
