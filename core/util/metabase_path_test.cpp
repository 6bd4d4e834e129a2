/*
 * Checks MetabasePathToUrlPath on a table: folders below the root keep their leading and trailing
 * slashes, and a path that stops at or before the root gives "/". The root segment's name is not
 * compared, so "Root" serves like "ROOT", and without a scheme the segments count from the first
 * character.
 */
#include "core/util/metabase_path.h"

#include <gtest/gtest.h>

namespace ivl {
namespace {

TEST(MetabasePathToUrlPath, Table) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"IIS://LocalHost/W3SVC/1/ROOT/shop/img", "/shop/img"},
      {"IIS://LocalHost/W3SVC/1/ROOT", "/"},
      {"IIS://LocalHost/W3SVC/1/ROOT/", "/"},
      {"IIS://LocalHost/W3SVC/12/ROOT/a", "/a"},
      {"IIS://LocalHost/W3SVC/1/Root/a/b/", "/a/b/"},
      {"IIS://LocalHost/W3SVC/1", "/"},
      {"IIS://LocalHost", "/"},
      {"", "/"},
      {"LocalHost/W3SVC/1/ROOT/x", "/x"},  // no scheme: segments count from the start
  };
  for (const auto& c : cases) EXPECT_EQ(MetabasePathToUrlPath(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace ivl
