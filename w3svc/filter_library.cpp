/*
 * Loads one filter library and holds it. Load opens it with dlopen, finds its exports and calls
 * GetFilterVersion once, and records either the description and flags or, at the first step that
 * fails, a problem text. Terminate calls TerminateFilter only when Load reached ready_, then
 * unloads. The destructor runs it too, so a library that failed after dlopen is still closed.
 */
#include "w3svc/filter_library.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "base/errno_text.h"

namespace ivl {

std::unique_ptr<FilterLibrary> FilterLibrary::Load(const std::string& path) {
  std::unique_ptr<FilterLibrary> lib(new FilterLibrary(path));
  if (path.empty()) {
    lib->problem_ = "no FilterPath";
    return lib;
  }
  // RTLD_NOW resolves every symbol the library needs here, so a missing one fails the load instead
  // of a later call. RTLD_LOCAL keeps its symbols from libraries loaded after it.
  lib->handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib->handle_) {
    const char* why = ::dlerror();
    lib->problem_ = std::string("cannot load: ") + (why ? why : "unknown error");
    return lib;
  }
  auto version = reinterpret_cast<isapi::PFN_GetFilterVersion>(
      ::dlsym(lib->handle_, isapi::kGetFilterVersionName));
  lib->proc_ = reinterpret_cast<isapi::PFN_HttpFilterProc>(
      ::dlsym(lib->handle_, isapi::kHttpFilterProcName));
  lib->terminate_ = reinterpret_cast<isapi::PFN_TerminateFilter>(
      ::dlsym(lib->handle_, isapi::kTerminateFilterName));
  // TerminateFilter may be missing; the other two exports may not.
  if (!version || !lib->proc_) {
    lib->problem_ = "does not export GetFilterVersion and HttpFilterProc";
    return lib;
  }
  isapi::HTTP_FILTER_VERSION record{};
  record.dwServerFilterVersion = kServerFilterVersion;
  // A filter says why it refused only through errno or the loader's error, if at all.
  ::dlerror();
  errno = 0;
  isapi::BOOL accepted = isapi::kFalse;
  try {
    accepted = version(&record);
  } catch (const std::exception& e) {
    lib->problem_ = std::string("GetFilterVersion threw: ") + e.what();
    return lib;
  } catch (...) {
    lib->problem_ = "GetFilterVersion threw";
    return lib;
  }
  if (accepted == isapi::kFalse) {
    int error = errno;
    const char* loader = ::dlerror();
    lib->problem_ = "GetFilterVersion returned FALSE";
    if (error != 0) lib->problem_ += std::string("; errno: ") + ErrnoText(error);
    if (loader) lib->problem_ += std::string("; dlerror: ") + loader;
    lib->problem_ += "; the filter's own trace may say more";
    return lib;
  }
  // A filter that fills the whole description leaves no terminator; this keeps the copy within the
  // array.
  record.lpszFilterDesc[isapi::SF_MAX_FILTER_DESC_LEN - 1] = '\0';
  lib->description_ = record.lpszFilterDesc;
  lib->flags_ = record.dwFlags;
  lib->ready_ = true;
  return lib;
}

void FilterLibrary::Terminate() {
  // Terminate may run twice (TerminateAll, then the destructor); the pointers and handle cleared
  // here make the second run a no-op.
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
