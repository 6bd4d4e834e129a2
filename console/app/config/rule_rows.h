// The rule types of the rule editor and their rows as plain values: what each list shows, in the
// order it shows it. A row of a variable list (patterns, methods, folders) is the entry at the
// same position of the model's list.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ivl {

// The number is the row of the type list and the page shown for it (and the help topic's).
enum class RuleType : int {
  kSqlInjection = 0,
  kKeyword = 1,
  kHttpMethod = 2,
  kDirectoryTraversal = 3,
  kEncodingAbuse = 4,
  kBufferOverflow = 5,
  kShellCode = 6,
  kLockFolder = 7,
};
inline constexpr int kRuleListCount = 8;

// The pattern lists' flag columns 1 to 4.
enum class PatternFlag : int { kUrl = 0, kQueryString = 1, kHeaders = 2, kPostData = 3 };

struct RuleRow {
  std::string text;             // column 0: pattern, method, folder, limit or switch name
  bool checked = false;         // the row's check box
  std::array<bool, 4> flags{};  // pattern lists: URL, QueryString, Headers, PostData
  int32_t maxSize = 0;          // buffer-overflow list: the limit

  friend bool operator==(const RuleRow&, const RuleRow&) = default;
};

inline constexpr int32_t kMaxLimit = 65535;

// The fixed rows, in display order.
inline constexpr std::array<std::string_view, 14> kBufferOverflowRows = {
    "Maximum URL Length Allowed",
    "Maximum Query Length Allowed",
    "Maximum Post Query Length Allowed",
    "Maximum Header Length Allowed",
    "Maximum Accept Length Allowed",
    "Maximum Referer Length Allowed",
    "Maximum Accept-Language Length Allowed",
    "Maximum Accept-Encoding Length Allowed",
    "Maximum User-Agent Allowed",
    "Maximum Host Length Allowed",
    "Maximum Connection Length Allowed",
    "Maximum Cookie Length Allowed",
    "Maximum If-Modified-Since Length Allowed",
    "Maximum If-None-Match Length Allowed"};
inline constexpr std::array<std::string_view, 4> kShellCodeRows = {
    "High Bit Shellcode Protection in URL", "High Bit Shellcode Protection in Query",
    "High Bit Shellcode Protection in Header", "High Bit Shellcode Protection in Post Data"};
inline constexpr std::array<std::string_view, 4> kDirectoryTraversalRows = {
    "Directory Traversal Exploits in URL", "Directory Traversal Exploits in Query String",
    "Directory Traversal Exploits in Header", "Directory Traversal Exploits in Post Data"};
inline constexpr std::array<std::string_view, 4> kEncodingAbuseRows = {
    "Encoding Abuse Exploits In URL", "Encoding Abuse Exploits in Query String",
    "Encoding Abuse Exploits In Header", "Encoding Abuse Exploits in Post Data"};

// The stored buffer-overflow record a display row shows: rows 2 and 3 show the Post (3) and
// Header (2) records, every other row its own.
constexpr int BufferOverflowRecord(int displayRow) {
  return displayRow == 2 ? 3 : displayRow == 3 ? 2 : displayRow;
}

// Lists whose rows come and go (insert, delete); the others have fixed rows.
constexpr bool IsVariable(RuleType type) {
  return type == RuleType::kSqlInjection || type == RuleType::kKeyword ||
         type == RuleType::kHttpMethod || type == RuleType::kLockFolder;
}

}  // namespace ivl
