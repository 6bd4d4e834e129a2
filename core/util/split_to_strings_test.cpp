/*
 * Table checks of SplitToStrings: empty and all-blank texts give no parts, doubled delimiters give
 * empty parts, one trailing delimiter adds nothing but a second adds one empty part, and multibyte
 * characters stay whole. A second test shows that earlier list entries stay in front.
 */
#include "core/util/split_to_strings.h"

#include <gtest/gtest.h>

namespace ivl {
namespace {

struct SplitCase {
  const char* text;
  char delim;
  std::vector<std::string> parts;
};

TEST(SplitToStrings, Table) {
  const SplitCase cases[] = {
      {"", ' ', {}},
      {"   ", ',', {}},
      {"a,", ',', {"a"}},
      {"MSNPOPUP C04 ", ' ', {"MSNPOPUP", "C04"}},
      {"a  b", ' ', {"a", "", "b"}},
      {",a", ',', {"", "a"}},
      {" x , y ,z", ',', {"x", "y", "z"}},
      {"aXbxc", 'x', {"a", "b", "c"}},  // the delimiter matches either letter case
      {"a;;", ';', {"a", ""}},
      {"\xE4\xB8\xAD,\xE6\x96\x87", ',', {"\xE4\xB8\xAD", "\xE6\x96\x87"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> list;
    SplitToStrings(list, c.text, c.delim);
    EXPECT_EQ(list, c.parts) << "text '" << c.text << "'";
  }
}

TEST(SplitToStrings, AppendsWithoutClearing) {
  std::vector<std::string> list{"kept"};
  SplitToStrings(list, "a,b", ',');
  EXPECT_EQ(list, (std::vector<std::string>{"kept", "a", "b"}));
}

}  // namespace
}  // namespace ivl
