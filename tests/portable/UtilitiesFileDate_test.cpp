#include <gtest/gtest.h>

#include "utilities/portable/PackedFileDate.h"

namespace {

TEST(UtilitiesPackedFileDate, PacksDatesFrom1980To2107) {
  const struct {
    DateTimeFields t;
    bool ok;
    uint32_t packed;
  } cases[] = {
      {{1980, 1, 1, 0, 0, 0}, true, 0x00210000u},
      {{2107, 12, 31, 23, 59, 58}, true, 0xFF9FBF7Du},
      {{2014, 12, 21, 11, 7, 42}, true, 0x459558F5u},
      {{2014, 12, 21, 11, 7, 43}, true, 0x459558F5u},  // seconds in steps of two
      {{1979, 12, 31, 23, 59, 59}, false, 0},
      {{2108, 1, 1, 0, 0, 0}, false, 0},
      {{1601, 1, 1, 0, 0, 0}, false, 0},
      {{2000, 13, 1, 0, 0, 0}, false, 0},
      {{2000, 1, 0, 0, 0, 0}, false, 0},
      {{2000, 1, 1, 24, 0, 0}, false, 0},
  };
  for (const auto& c : cases) {
    const auto packed = PackFileDate(c.t);
    ASSERT_EQ(packed.has_value(), c.ok) << c.t.year << "-" << c.t.month << "-" << c.t.day;
    if (c.ok) {
      EXPECT_EQ(*packed, c.packed) << std::hex << *packed;
    }
  }
}

TEST(UtilitiesPackedFileDate, UnpacksWhatWasPacked) {
  const DateTimeFields t{2014, 12, 21, 11, 7, 43};
  const DateTimeFields back = UnpackFileDate(*PackFileDate(t));
  EXPECT_EQ(back.year, 2014);
  EXPECT_EQ(back.month, 12);
  EXPECT_EQ(back.day, 21);
  EXPECT_EQ(back.hour, 11);
  EXPECT_EQ(back.minute, 7);
  EXPECT_EQ(back.second, 42);
}

TEST(UtilitiesPackedFileDate, MidnightIsTheTimePartZero) {
  EXPECT_TRUE(IsMidnight(*PackFileDate({2020, 2, 29, 0, 0, 0})));
  EXPECT_TRUE(IsMidnight(*PackFileDate({2020, 2, 29, 0, 0, 1})));
  EXPECT_FALSE(IsMidnight(*PackFileDate({2020, 2, 29, 0, 0, 2})));
  EXPECT_FALSE(IsMidnight(*PackFileDate({2020, 2, 29, 12, 0, 0})));
}

// Seconds since 1970 and their calendar fields, past the 32-bit count and before 1970; each case both ways.
TEST(UtilitiesPackedFileDate, SecondsAndCalendarFieldsConvertBothWays) {
  const struct {
    int64_t seconds;
    DateTimeFields t;
  } cases[] = {
      {0, {1970, 1, 1, 0, 0, 0}},
      {-1, {1969, 12, 31, 23, 59, 59}},
      {315532800, {1980, 1, 1, 0, 0, 0}},
      {951825600, {2000, 2, 29, 12, 0, 0}},
      {2147483648LL, {2038, 1, 19, 3, 14, 8}},
      {4107542400LL, {2100, 3, 1, 0, 0, 0}},
      {4354819198LL, {2107, 12, 31, 23, 59, 58}},
      {4354819200LL, {2108, 1, 1, 0, 0, 0}},
      {-11644387200LL, {1601, 1, 2, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const DateTimeFields f = FieldsOfSeconds(c.seconds);
    EXPECT_EQ(f.year, c.t.year) << c.seconds;
    EXPECT_EQ(f.month, c.t.month) << c.seconds;
    EXPECT_EQ(f.day, c.t.day) << c.seconds;
    EXPECT_EQ(f.hour, c.t.hour) << c.seconds;
    EXPECT_EQ(f.minute, c.t.minute) << c.seconds;
    EXPECT_EQ(f.second, c.t.second) << c.seconds;
    EXPECT_EQ(SecondsOfFields(c.t), c.seconds) << c.t.year << "-" << c.t.month << "-" << c.t.day;
  }
  // Every day of four centuries and a half, one second before and at its midnight: no day lost or doubled.
  int64_t previousDay = -1;
  for (int64_t day = -50000; day < 110000; ++day) {
    const DateTimeFields midnight = FieldsOfSeconds(day * 86400);
    const DateTimeFields before = FieldsOfSeconds(day * 86400 - 1);
    ASSERT_EQ(SecondsOfFields(midnight), day * 86400);
    ASSERT_EQ(before.hour * 3600 + before.minute * 60 + before.second, 86399);
    ASSERT_EQ(midnight.hour + midnight.minute + midnight.second, 0);
    if (previousDay != -1) {
      ASSERT_NE(midnight.day, FieldsOfSeconds(previousDay * 86400).day);
    }
    previousDay = day;
  }
}

}  // namespace
