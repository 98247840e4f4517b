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

}  // namespace
