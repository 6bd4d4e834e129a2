// The filter's link to the shared-memory segment its records go to. A segment that cannot be had
// (a full runtime file system, a damaged object file) does not stop the filter: requests are
// still checked and blocked, each record is counted lost, and the segment is tried again at most
// once a second. Once it is had, the records lost meanwhile are logged with the reason.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/ipc/shared_memory_stream.h"
#include "filter/filter_log.h"

namespace ivl {

class TReportSegment {
 public:
  // Tries the segment at once; a failure is logged through onError.
  TReportSegment(std::string name, int32_t capacity, TErrorSink onError);
  TReportSegment(const TReportSegment&) = delete;
  TReportSegment& operator=(const TReportSegment&) = delete;
  // Logs the records lost without a segment that no later one took.
  ~TReportSegment();

  // Appends one record (see TSharedMemoryStream::AppendRecord); Full when no segment can be had.
  TAppendResult Append(std::string_view record, uint32_t timeoutMs);
  // The segment, once had (nullptr before).
  TSharedMemoryStream* Stream() const { return stream_.load(std::memory_order_acquire); }
  // Records counted lost because no segment could be had (for tests).
  uint64_t LostWithoutSegment() const { return lost_.load(std::memory_order_relaxed); }

 private:
  TSharedMemoryStream* TryOpen();

  const std::string name_;
  const int32_t capacity_;
  TErrorSink onError_;
  std::atomic<TSharedMemoryStream*> stream_{nullptr};
  std::unique_ptr<TSharedMemoryStream> owned_;  // set once, under tryLock_
  std::mutex tryLock_;
  std::chrono::steady_clock::time_point nextTry_{};
  std::string lastError_;
  std::atomic<uint64_t> lost_{0};
};

}  // namespace ivl
