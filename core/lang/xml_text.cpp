/*
 * Reads a whole regular file into memory, up to a size cap, and parses it from that buffer with
 * pugixml, detecting the encoding. ElementText reads one element's text from a parsed document.
 * Load errors name the file and the reason; ElementText's error carries only its fixed message.
 */
#include "core/lang/xml_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/errno_text.h"
#include "core/lang/xml_doc_error.h"

namespace ivl {

namespace {

// Language files are small; anything larger is refused before it is read.
constexpr off_t kMaxXmlFileBytes = 64 << 20;

// Every load failure uses this one format: the quoted file name, then the reason.
[[noreturn]] void RaiseLoadError(const std::string& fileName, const std::string& reason) {
  throw EXMLDocError("Cannot load XML file \"" + fileName + "\": " + reason);
}

// The whole content of a regular file; a folder, device or FIFO is refused without blocking.
std::string ReadXmlFile(const std::string& fileName) {
  // O_NONBLOCK keeps a FIFO from blocking the open while waiting for a writer. The type check
  // below then refuses it.
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) RaiseLoadError(fileName, ErrnoText(errno));
  struct stat info {};
  std::string content;
  std::string error;
  // Errors are only recorded here, so the descriptor is closed on every path before anything is
  // raised.
  if (::fstat(fd, &info) != 0) {
    error = ErrnoText(errno);
  } else if (!S_ISREG(info.st_mode)) {
    error = "not a regular file";
  } else if (info.st_size > kMaxXmlFileBytes) {
    error = "file too large";
  } else {
    // The buffer is sized from fstat. The loop fills it, retrying reads that a signal interrupted.
    content.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < content.size()) {
      const ssize_t n = ::read(fd, content.data() + done, content.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = ErrnoText(errno);
        break;
      }
      if (n == 0) break;  // shrank meanwhile
      done += static_cast<size_t>(n);
    }
    // Trims the buffer to the bytes actually read. Data added after fstat is ignored.
    content.resize(done);
  }
  ::close(fd);
  if (!error.empty()) RaiseLoadError(fileName, error);
  return content;
}

}  // namespace

void LoadXmlFile(pugi::xml_document& document, const std::string& fileName) {
  const std::string content = ReadXmlFile(fileName);
  // encoding_auto picks the encoding from the first bytes. An empty buffer has no document element
  // and fails to parse.
  const pugi::xml_parse_result result = document.load_buffer(
      content.data(), content.size(), pugi::parse_default, pugi::encoding_auto);
  if (result) return;
  // Emptied so that a failed load leaves no partial tree behind.
  document.reset();
  // The offset is the byte position in the buffer where parsing stopped.
  RaiseLoadError(fileName,
                 std::string(result.description()) + " at offset " + std::to_string(result.offset));
}

std::string ElementText(const pugi::xml_node& element) {
  const pugi::xml_node first = element.first_child();
  // An element with no children, such as <a/>, reads as "".
  if (!first) return {};
  // A second child means mixed content. A lone child that is neither text nor CDATA, such as an
  // element, is refused too.
  if (first.next_sibling() ||
      (first.type() != pugi::node_pcdata && first.type() != pugi::node_cdata))
    throw EXMLDocError(kNotSingleTextNode);
  // Entities are already decoded and CDATA comes back raw, for example "a&amp;b" gives "a&b".
  return first.value();
}

}  // namespace ivl
