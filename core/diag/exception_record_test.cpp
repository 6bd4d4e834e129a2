/*
 * Checks the exact text of single and chained records, the clamping of parameter counts and chain
 * depth, and which signals yield the faulting address as a parameter.
 */
#include "core/diag/exception_record.h"

#include <gtest/gtest.h>

namespace ivl {
namespace {

// Each case pairs a record with the whole text it must render.
TEST(ExceptionRecordText, Table) {
  ExceptionRecord two;
  two.ExceptionCode = 3221225477u;
  two.ExceptionFlags = 0;
  two.ExceptionAddress = 0x401000;
  two.NumberParameters = 2;
  two.ExceptionInformation[0] = 1;
  two.ExceptionInformation[1] = 0xDEADBEEF;

  ExceptionRecord none;
  none.ExceptionCode = 11;
  none.ExceptionFlags = 1;
  // An address wider than eight hex digits is printed with all its digits.
  none.ExceptionAddress = 0x7F0012345678;

  // A copy of none linked to two, so its text is none's, the separator line, then two's.
  ExceptionRecord chained = none;
  chained.NextRecord = &two;

  const struct {
    const char* label;
    const ExceptionRecord* record;
    std::string text;
  } cases[] = {
      {"two parameters", &two,
       "Exception Code - 3221225477\r\nException Flags - 0x00000000\r\n"
       "Exception Address - 0x00401000\r\nNumber Parameters - 2\r\n"
       "Parameter 0 - 0x00000001\r\nParameter 1 - 0xDEADBEEF\r\n"},
      {"no parameters, wide address", &none,
       "Exception Code - 11\r\nException Flags - 0x00000001\r\nException Address - "
       "0x7F0012345678\r\n"},
      {"chained", &chained,
       "Exception Code - 11\r\nException Flags - 0x00000001\r\nException Address - "
       "0x7F0012345678\r\n"
       "Next Exception Record\r\n"
       "Exception Code - 3221225477\r\nException Flags - 0x00000000\r\n"
       "Exception Address - 0x00401000\r\nNumber Parameters - 2\r\n"
       "Parameter 0 - 0x00000001\r\nParameter 1 - 0xDEADBEEF\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExceptionRecordText(*c.record), c.text) << c.label;
}

TEST(ExceptionRecordText, BoundsBadCountsAndCycles) {
  ExceptionRecord record;
  record.NumberParameters = 1000;
  // Without the depth limit this would never end.
  record.NextRecord = &record;  // a cycle
  const std::string text = ExceptionRecordText(record);
  // 1000 parameters are reported as 15.
  EXPECT_NE(text.find("Number Parameters - 15\r\n"), std::string::npos);
  // Only indices 0 through 14 are printed.
  EXPECT_EQ(text.find("Parameter 15 "), std::string::npos);
}

TEST(ExceptionRecordFromSignal, FaultAddressIsTheParameter) {
  siginfo_t info{};
  info.si_code = SEGV_MAPERR;
  info.si_addr = reinterpret_cast<void*>(0x1234);
  const ExceptionRecord record = ExceptionRecordFromSignal(SIGSEGV, &info, nullptr);
  EXPECT_EQ(record.ExceptionCode, static_cast<uint32_t>(SIGSEGV));
  EXPECT_EQ(record.ExceptionFlags, static_cast<uint32_t>(SEGV_MAPERR));
  ASSERT_EQ(record.NumberParameters, 1u);
  EXPECT_EQ(record.ExceptionInformation[0], 0x1234u);
  // SIGABRT is not a fault, so even with siginfo given there is no parameter.
  EXPECT_EQ(ExceptionRecordFromSignal(SIGABRT, &info, nullptr).NumberParameters, 0u);
}

}  // namespace
}  // namespace ivl
