// Test support for the filter: a stand-in for the web host's request context (the two-call size
// protocol, WriteClient captured), a filter library loaded from its own temporary folder, and
// readers for what it leaves in the report segment.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/halm_config.h"
#include "platform/isapi/http_filter.h"
#include "core/ipc/shared_memory_stream.h"

namespace ivl::test {

namespace fs = std::filesystem;
using namespace ivl::isapi;

// One request as the host would present it.
class FakeRequest {
 public:
  FakeRequest() {
    context.cbSize = sizeof context;
    context.ServerContext = this;
    context.GetServerVariable = &GetServerVariableCb;
    context.WriteClient = &WriteClientCb;
    headers.GetHeader = &GetHeaderCb;
  }
  FakeRequest(const FakeRequest&) = delete;
  FakeRequest& operator=(const FakeRequest&) = delete;

  // A plain request of site 1 with a realistic header block.
  static std::unique_ptr<FakeRequest> Make(std::string method, std::string url,
                                           std::string physicalPath = "C:\\INETPUB\\WWWROOT\\INDEX.HTM") {
    auto r = std::make_unique<FakeRequest>();
    r->serverVars = {{"INSTANCE_ID", "1"},
                     {"SCRIPT_NAME", url.substr(0, url.find('?'))},
                     {"SERVER_NAME", "www.example.test"},
                     {"SERVER_PORT", "80"},
                     {"REMOTE_ADDR", "192.0.2.7"},
                     {"ALL_RAW", "Host: www.example.test\r\nUser-Agent: Mozilla/5.0\r\nAccept: */*\r\n"}};
    r->headerValues = {{"METHOD", std::move(method)}, {"URL", url}};
    r->SetUrlMap(url, std::move(physicalPath));
    return r;
  }

  void SetUrlMap(std::string url, std::string physicalPath) {
    mapUrl = std::move(url);
    mapPath = std::move(physicalPath);
    mapPath.reserve(mapPath.size() + 1);
    urlMap.pszURL = mapUrl.c_str();
    urlMap.pszPhysicalPath = mapPath.data();
    urlMap.cbPathBuff = static_cast<DWORD>(mapPath.size() + 1);
  }

  HTTP_FILTER_CONTEXT context{};
  HTTP_FILTER_PREPROC_HEADERS headers{};
  HTTP_FILTER_URL_MAP urlMap{};
  std::map<std::string, std::string> serverVars;
  std::map<std::string, std::string> headerValues;
  // Names whose first call reports this size instead of the real one.
  std::map<std::string, DWORD> reportedSize;
  // Names whose second call fails.
  std::map<std::string, bool> failSecondCall;
  std::string written;
  int writeCalls = 0;
  std::map<std::string, int> headerCalls;
  std::string mapUrl;
  std::string mapPath;

 private:
  static FakeRequest& Self(HTTP_FILTER_CONTEXT* pfc) {
    return *static_cast<FakeRequest*>(pfc->ServerContext);
  }

  BOOL Provide(const std::map<std::string, std::string>& values, const char* name, void* buffer,
               DWORD* size) {
    const auto it = values.find(name);
    if (it == values.end()) {
      *size = 0;
      errno = ENOENT;
      return kFalse;
    }
    const auto need = static_cast<DWORD>(it->second.size() + 1);
    if (buffer == nullptr) {
      const auto reported = reportedSize.find(name);
      *size = reported != reportedSize.end() ? reported->second : need;
      errno = ENOBUFS;
      return kFalse;
    }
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

  static BOOL GetServerVariableCb(HTTP_FILTER_CONTEXT* pfc, const char* name, void* buffer,
                                  DWORD* size) {
    return Self(pfc).Provide(Self(pfc).serverVars, name, buffer, size);
  }
  static BOOL GetHeaderCb(HTTP_FILTER_CONTEXT* pfc, const char* name, void* buffer, DWORD* size) {
    ++Self(pfc).headerCalls[name];
    return Self(pfc).Provide(Self(pfc).headerValues, name, buffer, size);
  }
  static BOOL WriteClientCb(HTTP_FILTER_CONTEXT* pfc, const void* buffer, DWORD* bytes, DWORD) {
    Self(pfc).written.append(static_cast<const char*>(buffer), *bytes);
    ++Self(pfc).writeCalls;
    return kTrue;
  }
};

// A temporary folder, removed with everything in it.
class TempDir {
 public:
  explicit TempDir(const char* prefix = "ivl-filter-") {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& Path() const { return path_; }
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// The runtime directory of this test process: named objects of one test run never meet another's.
inline void UseTestRuntimeDir() {
  static const TempDir dir("ivl-filter-run-");
  static const bool set = ::setenv("IVL_RUNTIME_DIR", dir.Path().c_str(), 1) == 0;
  (void)set;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

inline void WriteFile(const std::string& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// The English map, so that records carry readable texts.
inline constexpr std::string_view kEnglishMap =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LangMap>\n  <DefaultLang>English</DefaultLang>\n"
    "  <Language FileName=\"English.xml\">English</Language>\n"
    "  <Language FileName=\"TraditionalChinese.xml\">Traditional Chinese</Language>\n</LangMap>\n";

#ifdef IVL_FILTER_LIBRARY
// A copy of the filter library in a folder of its own with its language files and block page,
// loaded with dlopen; each instance is a separate load with its own state.
class LoadedFilter {
 public:
  struct Options {
    bool englishMap = true;  // false: the shipped map (Traditional Chinese)
    bool blockPage = true;   // copy "Tavrel.html"
    bool language = true;    // copy "Language/"
  };

  LoadedFilter() : LoadedFilter(Options{}) {}
  explicit LoadedFilter(Options options) {
    UseTestRuntimeDir();
    const fs::path built = IVL_FILTER_DIR;
    fs::copy_file(IVL_FILTER_LIBRARY, dir_ / "CV_VORNEX.so");
    if (options.language) {
      fs::copy(built / "Language", dir_.Path() / "Language", fs::copy_options::recursive);
      if (options.englishMap) WriteFile(dir_ / "Language/LangMapISAPI.xml", kEnglishMap);
    }
    if (options.blockPage) fs::copy_file(built / "Tavrel.html", dir_.Path() / "Tavrel.html");
  }
  ~LoadedFilter() {
    if (started_) Terminate();
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  LoadedFilter(const LoadedFilter&) = delete;
  LoadedFilter& operator=(const LoadedFilter&) = delete;

  const TempDir& Dir() const { return dir_; }
  std::string LibraryPath() const { return dir_ / "CV_VORNEX.so"; }

  void WriteConfig(const TAllSitesSecure& root) const { root.SaveToFile(dir_ / "config.dat"); }

  // Loads the library (once) and calls GetFilterVersion.
  BOOL Start() {
    Load();
    version = HTTP_FILTER_VERSION{};
    version.dwServerFilterVersion = 0x00060000;
    version.dwFilterVersion = 0x00060000;
    const BOOL ok = getFilterVersion_(&version);
    started_ = ok != kFalse;
    return ok;
  }
  BOOL Terminate() {
    started_ = false;
    return terminateFilter_(0);
  }
  DWORD Preproc(FakeRequest& r) {
    return httpFilterProc_(&r.context, SF_NOTIFY_PREPROC_HEADERS, &r.headers);
  }
  DWORD UrlMap(FakeRequest& r) { return httpFilterProc_(&r.context, SF_NOTIFY_URL_MAP, &r.urlMap); }
  DWORD Proc(FakeRequest& r, DWORD type, void* data) {
    return httpFilterProc_(&r.context, type, data);
  }
  void* Handle() const { return handle_; }

  HTTP_FILTER_VERSION version{};

 private:
  void Load() {
    if (handle_ != nullptr) return;
    handle_ = ::dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + ::dlerror());
    getFilterVersion_ =
        reinterpret_cast<PFN_GetFilterVersion>(::dlsym(handle_, kGetFilterVersionName));
    httpFilterProc_ = reinterpret_cast<PFN_HttpFilterProc>(::dlsym(handle_, kHttpFilterProcName));
    terminateFilter_ =
        reinterpret_cast<PFN_TerminateFilter>(::dlsym(handle_, kTerminateFilterName));
    if (!getFilterVersion_ || !httpFilterProc_ || !terminateFilter_)
      throw std::runtime_error("missing export");
  }

  TempDir dir_;
  void* handle_ = nullptr;
  bool started_ = false;
  PFN_GetFilterVersion getFilterVersion_ = nullptr;
  PFN_HttpFilterProc httpFilterProc_ = nullptr;
  PFN_TerminateFilter terminateFilter_ = nullptr;
};

#endif  // IVL_FILTER_LIBRARY

// The used bytes of the report segment (while some filter holds it).
inline std::string ReadSegment() {
  TSharedMemoryStream stream(kIronveilMapFileName, kIronveilMapFileCapacity);
  const uint8_t access = stream.BeginAccess(5000);
  if (access != wrSignaled && access != wrAbandoned) throw std::runtime_error("segment busy");
  std::string data(reinterpret_cast<const char*>(stream.Memory()),
                   static_cast<size_t>(stream.HeaderSize()));
  stream.EndAccess();
  return data;
}

// The records of the segment, without their CR LF.
inline std::vector<std::string> ReadRecords() {
  std::vector<std::string> records;
  const std::string data = ReadSegment();
  size_t start = 0;
  while (start < data.size()) {
    const size_t end = data.find("\r\n", start);
    if (end == std::string::npos) {
      records.push_back(data.substr(start));
      break;
    }
    records.push_back(data.substr(start, end - start));
    start = end + 2;
  }
  return records;
}

inline std::vector<std::string> SplitFields(const std::string& record) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t at = record.find(" |<D>| ", start);
    fields.push_back(record.substr(start, at - start));
    if (at == std::string::npos) break;
    start = at + 7;
  }
  return fields;
}

// A site with the default rules, enabled, one lock folder C:\INETPUB\WWWROOT.
inline TSiteSecure& AddDefaultSite(TAllSitesSecure& root, std::string_view name = "1",
                                   uint8_t filterType = ftProtect) {
  TSiteSecure& site = root.AddSite(name, "www.example.test");
  site.FilterType = filterType;
  site.LockFolders.FindOrAdd("C:\\INETPUB\\WWWROOT");
  return site;
}

}  // namespace ivl::test
