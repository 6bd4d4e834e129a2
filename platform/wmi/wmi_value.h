// A property value of the instrumentation layer: empty, a text, a number, a truth value or an
// array of object references. Arrays are read whole, changed as a copy and written back whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/exceptions.h"

namespace ivl::wmi {

class ISWbemObject;
using WmiObjectRef = std::shared_ptr<ISWbemObject>;
using WmiObjectArray = std::vector<WmiObjectRef>;

// A value used as the wrong kind (an array where a text is wanted, or the reverse).
class EVariantError : public Exception {
 public:
  using Exception::Exception;
};

class TWmiValue {
 public:
  TWmiValue() = default;
  TWmiValue(std::string text) : value_(std::move(text)) {}  // NOLINT: values convert freely
  TWmiValue(std::string_view text) : value_(std::string(text)) {}
  TWmiValue(const char* text) : value_(std::string(text)) {}
  TWmiValue(int32_t number) : value_(number) {}
  TWmiValue(bool flag) : value_(flag) {}
  TWmiValue(WmiObjectArray array) : value_(std::move(array)) {}

  bool IsNull() const { return std::holds_alternative<std::monostate>(value_); }
  bool IsArray() const { return std::holds_alternative<WmiObjectArray>(value_); }

  // Empty for null, decimal for a number, "True"/"False"; raises EVariantError for an array.
  std::string AsText() const;
  // Raises EVariantError unless the value is a number or a text holding one.
  int32_t AsInteger() const;
  // True, or a text "true" in any case; raises EVariantError for anything else but false.
  bool AsBoolean() const;
  // A copy of the array (the elements are shared); raises EVariantError "Variant is not an
  // array" for any other kind.
  WmiObjectArray AsArray() const;

 private:
  std::variant<std::monostate, std::string, int32_t, bool, WmiObjectArray> value_;
};

}  // namespace ivl::wmi
