/*
 * Runs the filter library as a benchmark engine. FilterEngine writes a configuration with one
 * protected site, loads the library, times only its start, and looks up HttpFilterProc. For each
 * request, Check refills one reused HostRequest with what a host would supply, then calls the proc
 * with the header notification, and with the URL-map notification only if the first did not finish
 * the request. HostRequest answers the filter's callbacks from its own arrays and is reached
 * through ServerContext. Prepare must come before Check, because Check reads the corpus through
 * the pointer Prepare stores.
 */
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "bench/filter/engines.h"
#include "core/config/halm_config.h"
#include "filter/filter_test_harness.h"

namespace ivl::bench {
namespace {

using namespace ivl::isapi;

// The host side of one request, as a host with a parsed request keeps it: its server variables
// and pseudo-headers, looked up by a short linear search. Filled afresh for every request, inside
// the measured time, into buffers that keep their storage.
struct HostRequest {
  HTTP_FILTER_CONTEXT context{};
  HTTP_FILTER_PREPROC_HEADERS headers{};
  HTTP_FILTER_URL_MAP urlMap{};
  std::array<std::pair<const char*, std::string>, 6> vars{{{"SCRIPT_NAME", {}},
                                                           {"INSTANCE_ID", {}},
                                                           {"SERVER_NAME", {}},
                                                           {"SERVER_PORT", {}},
                                                           {"REMOTE_ADDR", {}},
                                                           {"ALL_RAW", {}}}};
  std::array<std::pair<const char*, std::string>, 2> pseudo{{{"METHOD", {}}, {"URL", {}}}};
  std::string physicalPath;
  bool blocked = false;

  HostRequest() {
    context.cbSize = sizeof context;
    // The static callbacks find this object through ServerContext in Self, so the object must not
    // move or be copied.
    context.ServerContext = this;
    context.GetServerVariable = &HostRequest::GetServerVariable;
    context.WriteClient = &HostRequest::WriteClient;
    headers.GetHeader = &HostRequest::GetHeader;
  }
  // A copy would keep a ServerContext that points at the original object.
  HostRequest(const HostRequest&) = delete;
  HostRequest& operator=(const HostRequest&) = delete;

  // What the host does for each request before the filter sees it.
  void Fill(const BenchRequest& r) {
    // With no '?' the position is npos and the assign takes the whole URL: "/a/b?x=1" gives
    // "/a/b", and "/a/b" stays "/a/b".
    const size_t question = r.url.find('?');
    vars[0].second.assign(r.url, 0, question);
    vars[1].second.assign("1");
    vars[2].second.assign("www.example.test");
    vars[3].second.assign("80");
    vars[4].second.assign("192.0.2.7");
    std::string& raw = vars[5].second;
    // clear keeps the capacity, so once the buffers have grown, later requests of a similar size
    // reuse the storage instead of allocating.
    raw.clear();
    for (const auto& [name, value] : r.headers) {
      raw.append(name).append(": ").append(value).append("\r\n");
    }
    pseudo[0].second.assign(r.method);
    pseudo[1].second.assign(r.url);
    // The mapped path: the site's root folder and the URL's path.
    physicalPath.assign("/srv/www");
    physicalPath += vars[0].second;
    urlMap.pszURL = pseudo[1].second.c_str();
    urlMap.pszPhysicalPath = physicalPath.data();
    // The count includes the terminating null: "/srv/www/a", which is 10 characters, gives 11.
    urlMap.cbPathBuff = static_cast<DWORD>(physicalPath.size() + 1);
    blocked = false;
  }

  template <size_t N>
  static BOOL Provide(const std::array<std::pair<const char*, std::string>, N>& values,
                      const char* name, void* buffer, DWORD* size) {
    for (const auto& [key, value] : values) {
      if (std::strcmp(key, name) != 0) continue;
      const auto need = static_cast<DWORD>(value.size() + 1);
      // A null or short buffer fails with ENOBUFS and reports the needed size, null included, so
      // the caller can ask again. "80" needs 3.
      if (buffer == nullptr || *size < need) {
        *size = need;
        errno = ENOBUFS;
        return kFalse;
      }
      std::memcpy(buffer, value.c_str(), need);
      *size = need;
      return kTrue;
    }
    *size = 0;
    errno = ENOENT;
    return kFalse;
  }
  static HostRequest& Self(HTTP_FILTER_CONTEXT* pfc) {
    return *static_cast<HostRequest*>(pfc->ServerContext);
  }
  static BOOL GetServerVariable(HTTP_FILTER_CONTEXT* pfc, const char* name, void* buffer,
                                DWORD* size) {
    return Provide(Self(pfc).vars, name, buffer, size);
  }
  static BOOL GetHeader(HTTP_FILTER_CONTEXT* pfc, const char* name, void* buffer, DWORD* size) {
    return Provide(Self(pfc).pseudo, name, buffer, size);
  }
  // Any write counts as a block, and the content is ignored. Check itself judges by the returned
  // status.
  static BOOL WriteClient(HTTP_FILTER_CONTEXT* pfc, const void*, DWORD*, DWORD) {
    Self(pfc).blocked = true;
    return kTrue;
  }
};

class FilterEngine final : public Engine {
 public:
  explicit FilterEngine(void (*configure)(TSiteSecure& site)) {
    TAllSitesSecure root;
    root.SetDefaults();
    TSiteSecure& site = root.AddSite("1", "www.example.test");
    site.FilterType = ftProtect;
    site.LockFolders.FindOrAdd("/srv/www");
    configure(site);
    filter_.WriteConfig(root);
    // As libmodsecurity's figure: from a loaded library to the rules ready.
    filter_.Load();
    const auto start = std::chrono::steady_clock::now();
    if (filter_.Start() != kTrue) throw std::runtime_error("GetFilterVersion failed");
    startSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    proc_ = reinterpret_cast<PFN_HttpFilterProc>(::dlsym(filter_.Handle(), kHttpFilterProcName));
    segment_ =
        std::make_unique<TSharedMemoryStream>(kIronveilMapFileName, kIronveilMapFileCapacity);
  }

  void Prepare(const std::vector<BenchRequest>& corpus) override { corpus_ = &corpus; }

  bool Check(size_t index) override {
    host_.Fill((*corpus_)[index]);
    // When the header stage finishes the request, the URL-map stage is skipped, the same way a
    // host would stop there.
    if (proc_(&host_.context, SF_NOTIFY_PREPROC_HEADERS, &host_.headers) == SF_STATUS_REQ_FINISHED)
      return true;
    return proc_(&host_.context, SF_NOTIFY_URL_MAP, &host_.urlMap) == SF_STATUS_REQ_FINISHED;
  }

  // The service drains the segment in real life; here it is emptied between passes.
  void BetweenPasses() override {
    // The segment is cleared only when access is granted within the wait. Otherwise it is left as
    // it is for this pass.
    if (segment_->BeginAccess(1000) == wrSignaled) {
      segment_->Clear();
      segment_->EndAccess();
    }
  }

  double StartSeconds() const override { return startSeconds_; }

 private:
  test::LoadedFilter filter_;
  PFN_HttpFilterProc proc_ = nullptr;
  std::unique_ptr<TSharedMemoryStream> segment_;
  const std::vector<BenchRequest>* corpus_ = nullptr;
  HostRequest host_;
  double startSeconds_ = 0;
};

}  // namespace

std::unique_ptr<Engine> MakeFilterEngine(void (*configure)(TSiteSecure& site)) {
  return std::make_unique<FilterEngine>(configure);
}

}  // namespace ivl::bench
