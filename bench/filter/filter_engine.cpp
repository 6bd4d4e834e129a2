#include <cerrno>
#include <cstring>

#include "core/config/halm_config.h"
#include "engines.h"
#include "filter/filter_test_harness.h"

namespace ivl::bench {
namespace {

using namespace ivl::isapi;

// The host side of one request: its server variables and pseudo-headers, looked up by a short
// linear search as a host with a parsed request would.
struct HostRequest {
  HTTP_FILTER_CONTEXT context{};
  HTTP_FILTER_PREPROC_HEADERS headers{};
  HTTP_FILTER_URL_MAP urlMap{};
  std::vector<std::pair<const char*, std::string>> vars;
  std::vector<std::pair<const char*, std::string>> pseudo;
  std::string physicalPath;
  bool blocked = false;

  static BOOL Provide(const std::vector<std::pair<const char*, std::string>>& values,
                      const char* name, void* buffer, DWORD* size) {
    for (const auto& [key, value] : values) {
      if (std::strcmp(key, name) != 0) continue;
      const auto need = static_cast<DWORD>(value.size() + 1);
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
  static BOOL GetServerVariable(HTTP_FILTER_CONTEXT* pfc, const char* name, void* buffer, DWORD* size) {
    return Provide(Self(pfc).vars, name, buffer, size);
  }
  static BOOL GetHeader(HTTP_FILTER_CONTEXT* pfc, const char* name, void* buffer, DWORD* size) {
    return Provide(Self(pfc).pseudo, name, buffer, size);
  }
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
    site.LockFolders.FindOrAdd("C:\\INETPUB\\WWWROOT");
    configure(site);
    filter_.WriteConfig(root);
    if (filter_.Start() != kTrue) throw std::runtime_error("GetFilterVersion failed");
    proc_ = reinterpret_cast<PFN_HttpFilterProc>(::dlsym(filter_.Handle(), kHttpFilterProcName));
    segment_ = std::make_unique<TSharedMemoryStream>(kIronveilMapFileName, kIronveilMapFileCapacity);
  }

  void Prepare(const std::vector<BenchRequest>& corpus) override {
    requests_.clear();
    for (const BenchRequest& r : corpus) {
      auto host = std::make_unique<HostRequest>();
      host->context.cbSize = sizeof host->context;
      host->context.ServerContext = host.get();
      host->context.GetServerVariable = &HostRequest::GetServerVariable;
      host->context.WriteClient = &HostRequest::WriteClient;
      host->headers.GetHeader = &HostRequest::GetHeader;
      host->vars = {{"SCRIPT_NAME", r.url.substr(0, r.url.find('?'))},
                    {"INSTANCE_ID", "1"},
                    {"SERVER_NAME", "www.example.test"},
                    {"SERVER_PORT", "80"},
                    {"REMOTE_ADDR", "192.0.2.7"},
                    {"ALL_RAW", r.allRaw}};
      host->pseudo = {{"METHOD", r.method}, {"URL", r.url}};
      host->physicalPath = r.physicalPath;
      host->urlMap.pszURL = host->pseudo[1].second.c_str();
      host->urlMap.pszPhysicalPath = host->physicalPath.data();
      host->urlMap.cbPathBuff = static_cast<DWORD>(host->physicalPath.size() + 1);
      requests_.push_back(std::move(host));
    }
  }

  bool Check(size_t index) override {
    HostRequest& r = *requests_[index];
    r.blocked = false;
    if (proc_(&r.context, SF_NOTIFY_PREPROC_HEADERS, &r.headers) == SF_STATUS_REQ_FINISHED) return true;
    return proc_(&r.context, SF_NOTIFY_URL_MAP, &r.urlMap) == SF_STATUS_REQ_FINISHED;
  }

  // The service drains the segment in real life; here it is emptied between passes.
  void BetweenPasses() override {
    if (segment_->BeginAccess(1000) == wrSignaled) {
      segment_->Clear();
      segment_->EndAccess();
    }
  }

 private:
  test::LoadedFilter filter_;
  PFN_HttpFilterProc proc_ = nullptr;
  std::unique_ptr<TSharedMemoryStream> segment_;
  std::vector<std::unique_ptr<HostRequest>> requests_;
};

}  // namespace

std::unique_ptr<Engine> MakeFilterEngine(void (*configure)(TSiteSecure& site)) {
  return std::make_unique<FilterEngine>(configure);
}

}  // namespace ivl::bench
