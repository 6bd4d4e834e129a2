/*
 * Drives GetServerVar and GetHeader through a fake filter request whose fields set each value, its
 * reported size and a failing second call, and count header calls. TraceCapture sends trace lines
 * to a temporary file so a test can check exactly what was written.
 */
#include "filter/request_context.h"

#include <gtest/gtest.h>

#include "core/diag/debug_trace.h"
#include "filter/filter_test_harness.h"

namespace ivl::test {
namespace {

// Collects the trace lines written while it lives.
class TraceCapture {
 public:
  // path_ can be built from dir_ because dir_ is declared first; the sink stays on that file until
  // the destructor resets it.
  TraceCapture() : path_(dir_.File("trace.txt")) { SetTraceSink(path_); }
  ~TraceCapture() { SetTraceSink(""); }
  std::string Text() const { return ReadFile(path_); }

 private:
  TempDir dir_;
  std::string path_;
};

TEST(RequestContext, ValueWithoutItsNul) {
  FakeFilterRequest r;
  r.serverVars["ALL_RAW"] = "Host: a\r\n";
  r.headerValues["URL"] = "/x?y";
  EXPECT_EQ(GetServerVar(&r.context, "ALL_RAW"), "Host: a\r\n");
  EXPECT_EQ(GetHeader(&r.context, &r.headers, "URL"), "/x?y");
}

TEST(RequestContext, TextStopsAtAnEmbeddedNul) {
  FakeFilterRequest r;
  // Five bytes with a NUL after "ab": strnlen cuts the kept text at the first NUL.
  r.serverVars["X"] = std::string("ab\0cd", 5);
  EXPECT_EQ(GetServerVar(&r.context, "X"), "ab");
}

// The request path reads into the same strings request after request: nothing of a longer
// earlier value may show through a shorter later one, nor through a failed read.
TEST(RequestContext, ReusedStringHoldsOnlyTheNewValue) {
  FakeFilterRequest r;
  r.serverVars["LONG"] = "a long earlier value";
  r.serverVars["SHORT"] = "xy";
  r.serverVars["EMPTY"] = "";
  r.headerValues["URL"] = "/a/much/longer/path?with=query";
  r.headerValues["METHOD"] = "GET";
  std::string value;
  EXPECT_TRUE(GetServerVar(&r.context, "LONG", value));
  EXPECT_TRUE(GetServerVar(&r.context, "SHORT", value));
  EXPECT_EQ(value, "xy");
  // A server variable takes no size-1 shortcut, so an empty one still succeeds, and the string
  // that just held "xy" ends empty.
  EXPECT_TRUE(GetServerVar(&r.context, "EMPTY", value));
  EXPECT_EQ(value, "");
  EXPECT_TRUE(GetServerVar(&r.context, "LONG", value));
  // A failed read clears value, so nothing of the earlier long text survives.
  EXPECT_FALSE(GetServerVar(&r.context, "NOPE", value));
  EXPECT_EQ(value, "");
  EXPECT_TRUE(GetHeader(&r.context, &r.headers, "URL", value));
  EXPECT_TRUE(GetHeader(&r.context, &r.headers, "METHOD", value));
  EXPECT_EQ(value, "GET");
  // The size call succeeds but the copying call fails, so ReadValue returns Copy and clears the
  // string.
  r.failSecondCall["URL"] = true;
  EXPECT_FALSE(GetHeader(&r.context, &r.headers, "URL", value));
  EXPECT_EQ(value, "");
}

TEST(RequestContext, UnknownVariableIsEmptyWithOneTrace) {
  FakeFilterRequest r;
  TraceCapture trace;
  EXPECT_EQ(GetServerVar(&r.context, "NOPE"), "");
  const std::string text = trace.Text();
  EXPECT_TRUE(text.starts_with("GetServerVar(NOPE)Fail:")) << text;
  // Searching from offset 1 proves that no second GetServerVar line follows the first.
  EXPECT_EQ(text.find("GetServerVar(", 1), std::string::npos);
}

TEST(RequestContext, FailingSecondCallIsEmptyWithTrace) {
  FakeFilterRequest r;
  r.serverVars["X"] = "value";
  r.failSecondCall["X"] = true;
  r.headerValues["URL"] = "/";
  r.failSecondCall["URL"] = true;
  TraceCapture trace;
  EXPECT_EQ(GetServerVar(&r.context, "X"), "");
  EXPECT_EQ(GetHeader(&r.context, &r.headers, "URL"), "");
  const std::string text = trace.Text();
  EXPECT_NE(text.find("GetServerVar(X)Fail:"), std::string::npos) << text;
  EXPECT_NE(text.find("GetHeader(URL)Fail:"), std::string::npos) << text;
}

TEST(RequestContext, HeaderOfSizeZeroIsEmptyWithTrace) {
  FakeFilterRequest r;
  TraceCapture trace;
  EXPECT_EQ(GetHeader(&r.context, &r.headers, "METHOD"), "");
  // The NoSize branch writes its line without checking TraceEnabled and without error text.
  EXPECT_EQ(trace.Text(), "GetHeader: Get header \"METHOD\" Failed\n");
}

TEST(RequestContext, HeaderOfSizeOneNeedsNoSecondCall) {
  FakeFilterRequest r;
  r.headerValues["METHOD"] = "GET";
  // A reported size of 1 is only the NUL, so the value is empty after one call, with no trace.
  r.reportedSize["METHOD"] = 1;
  TraceCapture trace;
  EXPECT_EQ(GetHeader(&r.context, &r.headers, "METHOD"), "");
  EXPECT_EQ(r.headerCalls["METHOD"], 1);
  EXPECT_EQ(trace.Text(), "");
}

TEST(RequestContext, MissingCallbacksGiveEmptyValues) {
  HTTP_FILTER_CONTEXT bare{};
  HTTP_FILTER_PREPROC_HEADERS noHeaders{};
  EXPECT_EQ(GetServerVar(&bare, "X"), "");
  EXPECT_EQ(GetServerVar(nullptr, "X"), "");
  EXPECT_EQ(GetHeader(&bare, &noHeaders, "X"), "");
  EXPECT_EQ(GetHeader(&bare, nullptr, "X"), "");
}

}  // namespace
}  // namespace ivl::test
