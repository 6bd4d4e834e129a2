// The classes of both namespaces as views of the metabase: making instances from keys, and
// writing an instance's writable part back.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/metabase/metabase.h"
#include "platform/wmi/wmi.h"

namespace ivl::wmi {

// Every instance of the class in the metabase's order; WBEM_E_NOT_SUPPORTED for a class that
// is reached only by its keys.
std::vector<WmiObjectRef> EnumerateInstances(const WmiClassDef& cls, const Metabase& metabase,
                                             const std::filesystem::path& file);
// The instance with these key values (in the class's key order); null when there is none.
WmiObjectRef LoadInstance(const WmiClassDef& cls, const std::vector<std::string>& keyValues,
                          const Metabase& metabase, const std::filesystem::path& file);
// Writes the instance's writable properties into the metabase.
void WriteInstance(const ISWbemObject& instance, Metabase& metabase);
// "Start" / "Stop" of a Site; WBEM_E_NOT_FOUND for a missing instance.
void RunMethod(const WmiClassDef& cls, const std::vector<std::string>& keyValues,
               std::string_view method, Metabase& metabase);

}  // namespace ivl::wmi
