/*
 * Checks how dates and times are written as text and which texts are read back. Each text goes
 * through both parsers, so a valid date must also be refused as a time and the other way round.
 */
#include <gtest/gtest.h>

#include "platform/db_datetime.h"

namespace ostrel {
namespace {

TEST(DbDateTimeTest, TextsReadAndWritten) {
  LocalDateTime t{2024, 2, 29, 7, 5, 9};
  EXPECT_EQ(DateToStr(t), "29.02.2024");
  EXPECT_EQ(TimeToStr(t), "07:05:09");
  EXPECT_EQ(FormatDateTime("dd.mm.yyyy", t), "29.02.2024");
  EXPECT_EQ(FormatDateTime("hh.nn.ss", t), "07.05.09");
  EXPECT_EQ(DateToIso(t), "2024-02-29");

  struct Case {
    const char* text;
    bool date_ok;
    bool time_ok;
  } cases[] = {
      {"29.02.2024", true, false}, {"1.1.2000", true, false},   {"2024-02-29", true, false},
      {"29.02.2023", false, false}, {"31.04.2024", false, false}, {"0.1.2000", false, false},
      {"1.13.2000", false, false},  {"1.1.", false, false},        {"", false, false},
      {"23:59:59", false, true},    {"0:0:0", false, true},      {"24:00:00", false, false},
      {"12:60:00", false, false},   {"12:00", false, false},     {"12:00:00 ", false, false},
      {"+1:00:00", false, false},
  };
  // 29.02.2023 fails because 2023 is no leap year, and a trailing space or a leading sign is
  // enough to refuse a time.
  for (const auto& c : cases) {
    LocalDateTime out;
    EXPECT_EQ(TryStrToDate(c.text, out), c.date_ok) << c.text;
    EXPECT_EQ(TryStrToTime(c.text, out), c.time_ok) << c.text;
  }
  LocalDateTime out;
  ASSERT_TRUE(TryStrToTime("9:07:03", out));
  // A time read on its own has zero for year, month and day.
  EXPECT_EQ(out, (LocalDateTime{0, 0, 0, 9, 7, 3}));
}

}  // namespace
}  // namespace ostrel
