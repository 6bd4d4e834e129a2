// For tests: one request as the web host presents it to a filter, with the two-call size
// protocol of GetServerVariable and GetHeader (sizes and failures can be planted per name) and
// WriteClient captured.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/isapi/http_filter.h"

namespace ivl::testing {

class FakeFilterRequest {
 public:
  FakeFilterRequest();
  FakeFilterRequest(const FakeFilterRequest&) = delete;
  FakeFilterRequest& operator=(const FakeFilterRequest&) = delete;

  // A plain request of site 1 with a realistic header block.
  static std::unique_ptr<FakeFilterRequest> Make(std::string method, std::string url,
                                                 std::string physicalPath = "/srv/www/index.htm");

  void SetUrlMap(std::string url, std::string physicalPath);

  isapi::HTTP_FILTER_CONTEXT context{};
  isapi::HTTP_FILTER_PREPROC_HEADERS headers{};
  isapi::HTTP_FILTER_URL_MAP urlMap{};
  std::map<std::string, std::string> serverVars;
  std::map<std::string, std::string> headerValues;
  // Names whose first call reports this size instead of the real one.
  std::map<std::string, isapi::DWORD> reportedSize;
  // Names whose second call fails.
  std::map<std::string, bool> failSecondCall;
  std::string written;
  int writeCalls = 0;
  std::map<std::string, int> headerCalls;
  std::string mapUrl;
  std::string mapPath;

 private:
  static FakeFilterRequest& Self(isapi::HTTP_FILTER_CONTEXT* pfc);
  isapi::BOOL Provide(const std::map<std::string, std::string>& values, const char* name,
                      void* buffer, isapi::DWORD* size);

  static isapi::BOOL GetServerVariableCb(isapi::HTTP_FILTER_CONTEXT* pfc, const char* name,
                                         void* buffer, isapi::DWORD* size);
  static isapi::BOOL GetHeaderCb(isapi::HTTP_FILTER_CONTEXT* pfc, const char* name, void* buffer,
                                 isapi::DWORD* size);
  static isapi::BOOL WriteClientCb(isapi::HTTP_FILTER_CONTEXT* pfc, const void* buffer,
                                   isapi::DWORD* bytes, isapi::DWORD reserved);
};

}  // namespace ivl::testing
