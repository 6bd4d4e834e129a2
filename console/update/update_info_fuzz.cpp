// Any bytes as an update history: a clean read or the stream error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/exceptions.h"
#include "console/update/update_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ivl::TMemoryStream stream(std::string_view(reinterpret_cast<const char*>(data), size));
  ivl::TUpdateInfo info;
  try {
    info.LoadFromStream(stream);
    ivl::TMemoryStream out;
    info.SaveToStream(out);
  } catch (const ivl::EStreamError&) {
  }
  return 0;
}
