#include "w3svc/filter_library.h"

#include <dlfcn.h>

#include <cstring>

namespace ivl {

std::unique_ptr<FilterLibrary> FilterLibrary::Load(const std::string& path) {
  std::unique_ptr<FilterLibrary> lib(new FilterLibrary(path));
  if (path.empty()) {
    lib->problem_ = "no FilterPath";
    return lib;
  }
  lib->handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib->handle_) {
    const char* why = ::dlerror();
    lib->problem_ = std::string("cannot load: ") + (why ? why : "unknown error");
    return lib;
  }
  auto version = reinterpret_cast<isapi::PFN_GetFilterVersion>(::dlsym(lib->handle_, isapi::kGetFilterVersionName));
  lib->proc_ = reinterpret_cast<isapi::PFN_HttpFilterProc>(::dlsym(lib->handle_, isapi::kHttpFilterProcName));
  lib->terminate_ = reinterpret_cast<isapi::PFN_TerminateFilter>(::dlsym(lib->handle_, isapi::kTerminateFilterName));
  if (!version || !lib->proc_) {
    lib->problem_ = "does not export GetFilterVersion and HttpFilterProc";
    return lib;
  }
  isapi::HTTP_FILTER_VERSION record{};
  record.dwServerFilterVersion = kServerFilterVersion;
  if (version(&record) == isapi::kFalse) {
    lib->problem_ = "GetFilterVersion returned FALSE";
    return lib;
  }
  record.lpszFilterDesc[isapi::SF_MAX_FILTER_DESC_LEN - 1] = '\0';
  lib->description_ = record.lpszFilterDesc;
  lib->flags_ = record.dwFlags;
  lib->ready_ = true;
  return lib;
}

void FilterLibrary::Terminate() {
  if (ready_ && terminate_) terminate_(0);
  ready_ = false;
  terminate_ = nullptr;
  proc_ = nullptr;
  if (handle_) {
    ::dlclose(handle_);
    handle_ = nullptr;
  }
}

FilterLibrary::~FilterLibrary() { Terminate(); }

}  // namespace ivl
