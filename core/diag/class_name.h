// The readable class name of a C++ type, as the debug log shows it.
#pragma once

#include <string>
#include <typeinfo>

namespace ivl {

// The demangled name without namespaces ("TKSTFile" for ivl::TKSTFile); template names keep
// their full text.
std::string ClassNameOf(const std::type_info& type);

}  // namespace ivl
