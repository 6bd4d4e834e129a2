// The modules (program and shared libraries) the dynamic loader has mapped into this process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ivl {

struct ModuleInfo {
  std::string Name;    // file name without folder
  std::string Path;    // as the loader knows it; the program's full path for the program
  uintptr_t Base = 0;  // lowest loaded address
  uint64_t Size = 0;   // bytes from Base to the end of the highest loaded segment
};

// In the loader's order (the program first).
std::vector<ModuleInfo> LoadedModules();

}  // namespace ivl
