/*
 * Lists the loaded objects by walking the dynamic loader's program headers with dl_iterate_phdr,
 * producing one ModuleInfo per object in the loader's order. Each module's Base and Size span its
 * PT_LOAD segments.
 */
#include "core/diag/module_list.h"

#include <link.h>

#include <limits>

#include "base/file_name.h"
#include "base/program_path.h"

namespace ivl {

namespace {

// Callback for dl_iterate_phdr: data is the vector being filled, and returning 0 keeps the
// iteration going.
int AddModule(dl_phdr_info* info, size_t, void* data) {
  auto& modules = *static_cast<std::vector<ModuleInfo>*>(data);
  ModuleInfo module;
  // An empty or null dlpi_name is replaced by ProgramPath().
  module.Path =
      (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') ? info->dlpi_name : ProgramPath();
  module.Name = NamePart(module.Path);
  uintptr_t low = std::numeric_limits<uintptr_t>::max(), high = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    low = std::min<uintptr_t>(low, segment.p_vaddr);
    high = std::max<uintptr_t>(high, segment.p_vaddr + segment.p_memsz);
  }
  // For example, segments at vaddr 0 with memsz 0x2000 and at 0x3000 with memsz 0x1000 give low 0
  // and high 0x4000, so Base is dlpi_addr and Size is 0x4000. With no PT_LOAD segment, Size stays
  // 0.
  if (high > low) {
    module.Base = info->dlpi_addr + low;
    module.Size = high - low;
  } else {
    module.Base = info->dlpi_addr;
  }
  modules.push_back(std::move(module));
  return 0;
}

}  // namespace

std::vector<ModuleInfo> LoadedModules() {
  std::vector<ModuleInfo> modules;
  dl_iterate_phdr(&AddModule, &modules);
  return modules;
}

}  // namespace ivl
