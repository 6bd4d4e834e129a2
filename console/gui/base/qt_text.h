// Texts between the console's UTF-8 std::string world and Qt.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace ivl {

inline QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string ss(const QString& text) { return text.toStdString(); }

// A colour value as the stored settings write it: 0x00BBGGRR.
inline constexpr unsigned BgrRed(unsigned bgr) { return bgr & 0xFFu; }
inline constexpr unsigned BgrGreen(unsigned bgr) { return (bgr >> 8) & 0xFFu; }
inline constexpr unsigned BgrBlue(unsigned bgr) { return (bgr >> 16) & 0xFFu; }

}  // namespace ivl
