/*
 * Opens the record stream lazily. Append uses the published stream, or else calls TryOpen, which
 * lets one caller try at a time and at most once per kRetryAfter. Records that find no stream are
 * counted in lost_. Failures are told once per reason, and the lost count is told when a stream is
 * had or at destruction.
 */
#include "filter/report_segment.h"

#include <exception>
#include <utility>

#include <fmt/format.h>

namespace ivl {

namespace {

constexpr auto kRetryAfter = std::chrono::seconds(1);

}  // namespace

TReportSegment::TReportSegment(std::string name, int32_t capacity, TErrorSink onError)
    : name_(std::move(name)), capacity_(capacity), onError_(std::move(onError)) {
  TryOpen();
}

TReportSegment::~TReportSegment() {
  // A successful open has already told and cleared the earlier losses, so only those left after
  // it, or with no open at all, remain here.
  const uint64_t lost = lost_.load();
  if (lost != 0 && onError_)
    onError_(
        fmt::format("{} attack record{} lost: the shared-memory segment \"{}\" could not be "
                    "had ({})",
                    lost, lost == 1 ? " was" : "s were", name_, lastError_));
}

TSharedMemoryStream* TReportSegment::TryOpen() {
  // A request never waits for another's try: it counts its record lost instead.
  const std::unique_lock<std::mutex> lock(tryLock_, std::try_to_lock);
  if (!lock.owns_lock()) return nullptr;
  if (TSharedMemoryStream* stream = stream_.load(std::memory_order_acquire)) return stream;
  const auto now = std::chrono::steady_clock::now();
  if (now < nextTry_) return nullptr;
  // Set before the attempt, so a failure at time t lets the next try run only from t plus one
  // second.
  nextTry_ = now + kRetryAfter;
  try {
    auto stream = std::make_unique<TSharedMemoryStream>(name_, capacity_);
    stream->OnDamage = onError_;
    owned_ = std::move(stream);
  } catch (const std::exception& e) {
    // Told once per reason, not at every try.
    if (e.what() != lastError_ && onError_)
      onError_(
          fmt::format("The shared-memory segment \"{}\" cannot be had ({}): requests are "
                      "still checked and blocked, their attack records are counted lost "
                      "until it can be had",
                      name_, e.what()));
    lastError_ = e.what();
    return nullptr;
  }
  if (const uint64_t lost = lost_.exchange(0); lost != 0 && onError_)
    onError_(
        fmt::format("{} attack record{} lost while the shared-memory segment \"{}\" could "
                    "not be had ({}); it is had again",
                    lost, lost == 1 ? " was" : "s were", name_, lastError_));
  // Released only after owned_ holds the stream, so a thread that reads it through Stream sees it
  // whole.
  stream_.store(owned_.get(), std::memory_order_release);
  return owned_.get();
}

TAppendResult TReportSegment::Append(std::string_view record, uint32_t timeoutMs) {
  TSharedMemoryStream* stream = Stream();
  if (stream == nullptr) stream = TryOpen();
  if (stream == nullptr) {
    lost_.fetch_add(1, std::memory_order_relaxed);
    return TAppendResult::Full;
  }
  return stream->AppendRecord(record, timeoutMs);
}

}  // namespace ivl
