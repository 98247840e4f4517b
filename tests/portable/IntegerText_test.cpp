#include "binding/portable/IntegerText.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* text;
  bool ok;
  int32_t value;
};

TEST(IntegerText, ReadsTheHostsIntegerForms) {
  const Case cases[] = {
      {"42", true, 42},
      {"  42", true, 42},
      {"42 ", false, 0},
      {"$1F", true, 31},
      {"0x10", true, 16},
      {"X10", true, 16},
      {"-$10", true, -16},
      {"+7", true, 7},
      {"$FFFFFFFF", true, -1},
      {"$100000000", false, 0},
      {"2147483647", true, INT32_MAX},
      {"2147483648", false, 0},
      {"-2147483648", true, INT32_MIN},
      {"-2147483649", false, 0},
      {"", false, 0},
      {"abc", false, 0},
      {"-", false, 0},
      {"$", false, 0},
      {"0x", false, 0},
      {"1 2", false, 0},
      {" -0", true, 0},
      {"\t5", false, 0},
  };
  for (const Case& c : cases) {
    int32_t value = 12345;
    EXPECT_EQ(ParseIntegerText(c.text, value), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

}  // namespace
