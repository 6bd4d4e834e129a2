#include "base/errno_text.h"

#include <cstring>

namespace ivl {

std::string ErrnoText(int error) {
  // strerror may share one buffer between threads; the GNU strerror_r does not.
  char buffer[256];
  return ::strerror_r(error, buffer, sizeof buffer);
}

std::string FileErrorText(std::string_view what, std::string_view fileName, int error) {
  std::string text(what);
  text += ' ';
  text += fileName;
  text += ": ";
  text += ErrnoText(error);
  return text;
}

}  // namespace ivl
