/*
 * Packs one array element into a single text and back, so an object array can be stored as a list
 * value of a metabase key. Encoding walks the element class's properties in schema order. Decoding
 * feeds each text value through SetProperty, which converts it to the property's kind.
 */
#include "platform/wmi/wmi_element_codec.h"

#include <charconv>

#include "base/hex_digits.h"

namespace ivl::wmi {

namespace {

// Percent, pipe and equals are escaped because they delimit escapes, fields and names. Control
// bytes and DEL are escaped as well, so none is stored raw.
std::string Escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '%' || c == '|' || c == '=' || byte < 0x20 || byte == 0x7F) {
      AppendPercentEscape(out, byte);
    } else {
      out += c;
    }
  }
  return out;
}

std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // When an escape starts at i, its byte is taken and the two characters after it are skipped. A
    // percent sign that starts no valid escape is copied as it is.
    const int byte = PercentEscapeByte(text.substr(i));
    if (byte >= 0) {
      out += static_cast<char>(byte);
      i += 2;
      continue;
    }
    out += text[i];
  }
  return out;
}

}  // namespace

std::string EncodeElement(const ISWbemObject& element) {
  std::string out;
  for (const WmiPropertyDef& property : element.ClassDef().properties) {
    const TWmiValue value = element.Property(property.name);
    // Null values and nested arrays are left out, so an element with nothing set encodes as an
    // empty text.
    if (value.IsNull() || property.type == WmiType::ObjectArray) continue;
    if (!out.empty()) out += '|';
    out += property.name;
    out += '=';
    switch (property.type) {
      // Integers are written in decimal, booleans as "true" or "false", and everything else as
      // escaped text. Names are written raw.
      case WmiType::Integer: out += std::to_string(value.AsInteger()); break;
      case WmiType::Boolean: out += value.AsBoolean() ? "true" : "false"; break;
      default: out += Escape(value.AsText()); break;
    }
  }
  return out;
}

WmiObjectRef DecodeElement(const WmiClassDef& cls, std::string_view text,
                           const std::filesystem::path& file) {
  auto element = std::make_shared<ISWbemObject>(cls, false, file);
  size_t pos = 0;
  // Empty text sets nothing. Otherwise fields are split at each pipe; a trailing pipe yields an
  // empty last field that is ignored, and the loop ends once pos passes the end.
  while (pos <= text.size() && !text.empty()) {
    size_t end = text.find('|', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view field = text.substr(pos, end - pos);
    // The first equals sign splits the name from the value. A field without one is skipped, and a
    // repeated name keeps its last accepted value.
    const size_t equals = field.find('=');
    if (equals != std::string_view::npos) {
      const WmiPropertyDef* property = FindWmiProperty(cls, field.substr(0, equals));
      const std::string value = Unescape(field.substr(equals + 1));
      if (property != nullptr && property->type != WmiType::ObjectArray) {
        try {
          // The value arrives as text and SetProperty converts it; for example "Flags=1" sets the
          // integer 1.
          element->SetProperty(property->name, TWmiValue(value));
        } catch (const EOleException&) {
          // A stored value of the wrong kind stays unset.
        }
      }
    }
    pos = end + 1;
  }
  return element;
}

}  // namespace ivl::wmi
