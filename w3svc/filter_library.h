// One filter library loaded into this worker process: dlopen, its three exports, and the one
// GetFilterVersion call; TerminateFilter and dlclose when it goes.
#pragma once

#include <memory>
#include <string>

#include "platform/isapi/http_filter.h"

namespace ivl {

class FilterLibrary {
 public:
  // Loads the library and calls GetFilterVersion. Always gives an object; when something failed
  // Ready() is false and Problem() says what.
  static std::unique_ptr<FilterLibrary> Load(const std::string& path);
  ~FilterLibrary();
  FilterLibrary(const FilterLibrary&) = delete;
  FilterLibrary& operator=(const FilterLibrary&) = delete;

  bool Ready() const { return ready_; }
  const std::string& Problem() const { return problem_; }
  const std::string& Path() const { return path_; }
  const std::string& Description() const { return description_; }
  isapi::DWORD Flags() const { return flags_; }
  bool Wants(isapi::DWORD notification) const { return ready_ && (flags_ & notification) != 0; }
  isapi::DWORD Call(isapi::HTTP_FILTER_CONTEXT* pfc, isapi::DWORD notification, void* data) const {
    return proc_(pfc, notification, data);
  }

  // Calls TerminateFilter once (for a library whose GetFilterVersion succeeded) and unloads it.
  void Terminate();

 private:
  explicit FilterLibrary(std::string path) : path_(std::move(path)) {}

  std::string path_;
  void* handle_ = nullptr;
  isapi::PFN_HttpFilterProc proc_ = nullptr;
  isapi::PFN_TerminateFilter terminate_ = nullptr;
  isapi::DWORD flags_ = 0;
  std::string description_;
  bool ready_ = false;
  std::string problem_;
};

// The server's version handed to GetFilterVersion: 6.0.
inline constexpr isapi::DWORD kServerFilterVersion = 0x00060000;

}  // namespace ivl
