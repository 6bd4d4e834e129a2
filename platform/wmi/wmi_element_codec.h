// How an element of an object array is kept in the metabase: one text of a list property,
// "Name=value|Name=value" over the element class's set properties, with "%", "|", "=" and
// control characters written as %XX.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/wmi/wmi.h"

namespace ivl::wmi {

std::string EncodeElement(const ISWbemObject& element);
// Properties the class does not have, and values of the wrong kind, are left unset.
WmiObjectRef DecodeElement(const WmiClassDef& cls, std::string_view text,
                           const std::filesystem::path& file);

}  // namespace ivl::wmi
