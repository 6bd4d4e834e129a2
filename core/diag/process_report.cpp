/*
 * Builds the process report text. Each module from LoadedModules is formatted by ModuleText; then
 * each heap from ProcessHeaps goes to DumpHeap, which writes that heap's dump file and returns its
 * text for the report.
 */
#include "core/diag/process_report.h"

#include <fmt/format.h>

#include "core/base/rtl_object.h"
#include "core/diag/heap_dump.h"
#include "core/util/product_version.h"

namespace ivl {

std::string ModuleText(const ModuleInfo& module) {
  std::string text = "Module : " + module.Name + "\r\n";
  text += "Exe Path : " + module.Path + "\r\n";
  text += fmt::format("Base Addr : 0x{:08X}\r\n", module.Base);
  // For example, a Size of 1234567 becomes "1,234,567".
  text += "Base Size : " + InsertThousandSeparators(std::to_string(module.Size), ",") + "\r\n";
  // The version note carries the product version only; it is also the file's version.
  if (const std::string version = GetProductVersionString(module.Path); !version.empty()) {
    text += "Product Version : " + version + "\r\n";
    text += "File Version : " + version + "\r\n";
  }
  text += "\r\n";
  return text;
}

std::string ProcessReport() {
  const auto heaps = ProcessHeaps();
  // This check comes before any text is built, so unreadable mappings give an empty report with no
  // module section either.
  if (!heaps) return {};
  std::string text = "--- Modules ---\r\n";
  for (const ModuleInfo& module : LoadedModules()) text += ModuleText(module);
  text += "--- Heap List ---\r\n";
  for (const HeapInfo& heap : *heaps) text += DumpHeap(heap);
  return text;
}

}  // namespace ivl
