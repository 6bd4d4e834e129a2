// Loads arbitrary bytes as a settings file. Only the stream errors may come out of a load; a
// loaded file must also save and load back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/base/kst_base.h"
#include "core/base/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ivl::TMemoryStream input(std::string_view(reinterpret_cast<const char*>(data), size));
  ivl::TKSTFile file;
  try {
    file.LoadFromStream(input);
  } catch (const ivl::EStreamError&) {
    return 0;
  }
  ivl::TMemoryStream saved;
  file.SaveToStream(saved);
  saved.SetPosition(0);
  ivl::TKSTFile again;
  again.LoadFromStream(saved);
  ivl::TMemoryStream resaved;
  again.SaveToStream(resaved);
  if (resaved.View() != saved.View()) std::abort();
  return 0;
}
