/*
 * Converts a property value held in a std::variant into the kind the caller asks for. Each method
 * tries the stored alternative first, then the conversions it allows, and raises EVariantError for
 * any other combination.
 */
#include "platform/wmi/wmi_value.h"

#include <charconv>

#include "platform/metabase/metabase_key.h"

namespace ivl::wmi {

std::string TWmiValue::AsText() const {
  if (const auto* text = std::get_if<std::string>(&value_)) return *text;
  if (const auto* number = std::get_if<int32_t>(&value_)) return std::to_string(*number);
  // Booleans print as "True" or "False"; a null value falls through to the empty string below.
  if (const auto* flag = std::get_if<bool>(&value_)) return *flag ? "True" : "False";
  if (IsArray()) throw EVariantError("Invalid variant type conversion");
  return {};
}

int32_t TWmiValue::AsInteger() const {
  if (const auto* number = std::get_if<int32_t>(&value_)) return *number;
  // True converts to -1, not 1.
  if (const auto* flag = std::get_if<bool>(&value_)) return *flag ? -1 : 0;
  if (const auto* text = std::get_if<std::string>(&value_)) {
    int32_t number = 0;
    const char* end = text->data() + text->size();
    auto [ptr, ec] = std::from_chars(text->data(), end, number);
    // The whole text must be a decimal number that fits int32_t: "42" gives 42, while "", " 42",
    // "+5" or "42x" fall through and raise.
    if (ec == std::errc() && ptr == end && !text->empty()) return number;
  }
  if (IsNull()) return 0;
  throw EVariantError("Invalid variant type conversion");
}

bool TWmiValue::AsBoolean() const {
  if (const auto* flag = std::get_if<bool>(&value_)) return *flag;
  if (const auto* number = std::get_if<int32_t>(&value_)) return *number != 0;
  if (const auto* text = std::get_if<std::string>(&value_)) {
    if (MetabaseNameEquals(*text, "true")) return true;
    // Any other text, such as "1", is neither null nor matched, so it raises below.
    if (MetabaseNameEquals(*text, "false") || text->empty()) return false;
  }
  if (IsNull()) return false;
  throw EVariantError("Invalid variant type conversion");
}

WmiObjectArray TWmiValue::AsArray() const {
  if (const auto* array = std::get_if<WmiObjectArray>(&value_)) return *array;
  throw EVariantError("Variant is not an array");
}

}  // namespace ivl::wmi
