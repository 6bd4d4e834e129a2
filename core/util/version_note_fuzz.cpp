// Any bytes as an ELF image for the version-note reader: a result or nothing, never a crash.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/util/version_note.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)ivl::FindVersionNote(std::span<const uint8_t>(data, size));
  return 0;
}
