// The report of the whole process that the exception hooks write to the debug log.
#pragma once

#include <string>

#include "core/diag/module_list.h"

namespace ivl {

// "--- Modules ---" and per module its name, path, base, size and (when the file carries a
// version note) its product and file version, then an empty line; then "--- Heap List ---" and
// DumpHeap of every heap, which writes one dump file per heap into the current directory.
// Empty when the process's mappings cannot be read.
std::string ProcessReport();

// One module's lines of the report.
std::string ModuleText(const ModuleInfo& module);

}  // namespace ivl
