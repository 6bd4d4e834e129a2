// For the service's tests: a filter's side of the segment (appending records as the filter
// does), and the folder the service's files go to.
#pragma once

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "core/ipc/shared_memory_stream.h"

namespace ivl::testing {

// Holds the segment like a loaded filter does and appends records to it under its mutex.
class TFilterSide {
 public:
  TFilterSide() : stream_(kIronveilMapFileName, kIronveilMapFileCapacity) {}

  void Append(const std::string& bytes) {
    const uint8_t wait = stream_.BeginAccess(500);
    ASSERT_TRUE(wait == wrSignaled || wait == wrAbandoned) << int(wait);
    const int32_t written = stream_.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    stream_.EndAccess();
    ASSERT_EQ(written, static_cast<int32_t>(bytes.size()));
  }

  // The used bytes of the segment, and its shared position.
  std::string Contents() {
    EXPECT_EQ(stream_.BeginAccess(500), wrSignaled);
    std::string bytes(reinterpret_cast<const char*>(stream_.Memory()),
                      static_cast<size_t>(stream_.HeaderSize()));
    stream_.EndAccess();
    return bytes;
  }
  int32_t Position() { return stream_.HeaderPosition(); }
  // Empties the segment as a drain does: the bytes stay behind its Size.
  void Clear() {
    ASSERT_EQ(stream_.BeginAccess(500), wrSignaled);
    stream_.SetSize(0);
    stream_.Seek(0, 0);
    stream_.EndAccess();
  }
  // Writes the header's three fields as they stand (a damaged or hostile hand).
  void SetHeader(int32_t size, int32_t position, int32_t capacity) {
    ASSERT_EQ(stream_.BeginAccess(500), wrSignaled);
    for (auto [offset, value] : {std::pair{0, size}, {4, position}, {8, capacity}})
      std::memcpy(stream_.Header() + offset, &value, sizeof value);
    stream_.EndAccess();
  }

 private:
  TSharedMemoryStream stream_;
};

// Attack records as the filter writes them: seven fields, CR LF at the end, bytes as they come.
inline std::string Record(int n, const std::string& detail = "/shop/cart.asp?id=1' or 1=1--") {
  return "www.example.test |<D>| 80 |<D>| 2009-03-17 14:05:09 |<D>| 10.0.0." + std::to_string(n) +
         " |<D>| \xAA\xBA\xA7\xF0 |<D>| " + detail + " |<D>| C07\r\n";
}

inline bool DirectoryIsEmpty(const std::string& dir) {
  std::error_code error;
  return !std::filesystem::exists(dir, error) || std::filesystem::is_empty(dir, error);
}

}  // namespace ivl::testing
