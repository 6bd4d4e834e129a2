/*
 * Turns a type_info into the demangled class name used in log lines.
 */
#include "core/diag/class_name.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace ivl {

std::string ClassNameOf(const std::type_info& type) {
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  std::string name = (status == 0 && demangled) ? demangled.get() : type.name();
  // Scopes inside template arguments would make rfind cut mid-name, turning "std::vector<ivl::T>"
  // into "T>".
  if (name.find('<') == std::string::npos) {
    if (const size_t scope = name.rfind("::"); scope != std::string::npos) name.erase(0, scope + 2);
  }
  return name;
}

}  // namespace ivl
