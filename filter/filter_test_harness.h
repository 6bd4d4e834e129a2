// Test support for the filter: a filter library loaded from its own temporary folder, driven with
// the shared fake request, and readers for what it leaves in the report segment.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/halm_config.h"
#include "core/ipc/shared_memory_stream.h"
#include "platform/isapi/http_filter.h"
#include "tests/support/fake_filter_request.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace ivl::test {

namespace fs = std::filesystem;
using namespace ivl::isapi;

using ivl::testing::FakeFilterRequest;
using ivl::testing::ReadFile;
using ivl::testing::TempDir;
using ivl::testing::WriteFile;

// A map choosing Traditional Chinese, as an administrator would switch the filter's language.
inline constexpr std::string_view kChineseMap =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LangMap>\n  <DefaultLang>Traditional "
    "Chinese</DefaultLang>\n"
    "  <Language FileName=\"English.xml\">English</Language>\n"
    "  <Language FileName=\"TraditionalChinese.xml\">Traditional Chinese</Language>\n</LangMap>\n";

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
    bool englishMap = true;  // false: the shipped map (English too)
    bool blockPage = true;   // copy "Tavrel.html"
    bool language = true;    // copy "Language/"
  };

  LoadedFilter() : LoadedFilter(Options{}) {}
  explicit LoadedFilter(Options options) {
    const fs::path built = IVL_FILTER_DIR;
    if (dir_.path().empty()) throw std::runtime_error("mkdtemp failed");
    fs::copy_file(IVL_FILTER_LIBRARY, dir_.File("CV_VORNEX.so"));
    if (options.language) {
      fs::copy(built / "Language", dir_.path() / "Language", fs::copy_options::recursive);
      if (options.englishMap) WriteFile(dir_.File("Language/LangMapISAPI.xml"), kEnglishMap);
    }
    if (options.blockPage) fs::copy_file(built / "Tavrel.html", dir_.path() / "Tavrel.html");
  }
  ~LoadedFilter() {
    if (started_) Terminate();
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  LoadedFilter(const LoadedFilter&) = delete;
  LoadedFilter& operator=(const LoadedFilter&) = delete;

  const TempDir& Dir() const { return dir_; }
  std::string LibraryPath() const { return dir_.File("CV_VORNEX.so"); }

  void WriteConfig(const TAllSitesSecure& root) const { root.SaveToFile(dir_.File("config.dat")); }

  // Loads the library (once): what the host does before it calls GetFilterVersion.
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
  DWORD Preproc(FakeFilterRequest& r) {
    return httpFilterProc_(&r.context, SF_NOTIFY_PREPROC_HEADERS, &r.headers);
  }
  DWORD UrlMap(FakeFilterRequest& r) {
    return httpFilterProc_(&r.context, SF_NOTIFY_URL_MAP, &r.urlMap);
  }
  DWORD Proc(FakeFilterRequest& r, DWORD type, void* data) {
    return httpFilterProc_(&r.context, type, data);
  }
  void* Handle() const { return handle_; }

  HTTP_FILTER_VERSION version{};

 private:
  TempDir dir_{"ivl-filter-"};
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

// A site with the default rules, enabled, one lock folder /srv/www.
inline TSiteSecure& AddDefaultSite(TAllSitesSecure& root, std::string_view name = "1",
                                   uint8_t filterType = ftProtect) {
  TSiteSecure& site = root.AddSite(name, "www.example.test");
  site.FilterType = filterType;
  site.LockFolders.FindOrAdd("/srv/www");
  return site;
}

}  // namespace ivl::test
