// Any bytes as a language map and as a language file: an EXMLDocError or a result, never a crash.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/lang/lang_section.h"
#include "core/lang/multi_lang.h"
#include "core/lang/xml_doc_error.h"

namespace {

// A two-key table reading section "IVLCC", so LoadLangFile drives ReadLangSection on the fuzz
// bytes.
class FuzzLang : public ivl::TMultiLang {
 public:
  void LoadLangFile(const std::string& fileName) override {
    const ivl::TLangKey keys[] = {{"LID_A", &a}, {"LID_B", &b}};
    ivl::ReadLangSection(fileName, "IVLCC", keys);
  }
  std::string a, b;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An in-memory file, named below by its /proc path, lets the path-based loaders read the fuzz
  // bytes.
  const int fd = memfd_create("lang", MFD_CLOEXEC);
  if (fd < 0) return 0;
  // An input that cannot be written in full is skipped.
  if (write(fd, data, size) == static_cast<ssize_t>(size)) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    FuzzLang lang;
    try {
      // The map and the language file are tried separately. Only EXMLDocError is expected; any
      // other exception or a crash is a finding.
      lang.LoadLangMap(path);
      (void)lang.GetLangFileName(lang.DefaultLang());
    } catch (const ivl::EXMLDocError&) {
    }
    try {
      lang.LoadLangFile(path);
    } catch (const ivl::EXMLDocError&) {
    }
  }
  // The descriptor is closed whether or not the write succeeded.
  close(fd);
  return 0;
}
