#include <gtest/gtest.h>

#include <string>

#include "desktop/portable/MemoText.h"

namespace {

TEST(DesktopText, WritesEveryLineBreakAsCrLf) {
  const struct {
    std::string text, expected;
  } cases[] = {
      {"", ""},
      {"ab", "ab"},
      {"a\r\nb", "a\r\nb"},
      {"a\nb", "a\r\nb"},
      {"a\rb", "a\r\nb"},
      {"a\n\rb", "a\r\n\r\nb"},    // LF CR is two breaks
      {"a\r\r\nb", "a\r\n\r\nb"},  // so is CR CR LF
      {"\n\n", "\r\n\r\n"},
      {"a\r", "a\r\n"},
      {"\xCF\xF0\xE8\n", "\xCF\xF0\xE8\r\n"},  // 8-bit text passes unchanged
  };
  for (const auto& c : cases) EXPECT_EQ(WithCrLf(c.text), c.expected) << c.text;
}

TEST(DesktopText, AddedLineJoinsTheTextAsTheLastLineDemands) {
  const struct {
    std::string line;
    bool lastLineEmpty;
    std::string expected;
  } cases[] = {
      {"a", true, "a\r\n"}, {"", true, "\r\n"},           {"a", false, "\r\na"},
      {"", false, "\r\n"},  {"x\ny", true, "x\r\ny\r\n"}, {"x\ny", false, "\r\nx\r\ny"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LineToAppend(c.line, c.lastLineEmpty), c.expected) << c.line << " " << c.lastLineEmpty;
  }
}

TEST(DesktopText, OnlyTheExactTokenClears) {
  EXPECT_TRUE(IsClearToken("&&CLEAR_TEXT&&"));
  for (const char* other : {"&&clear_text&&", " &&CLEAR_TEXT&&", "&&CLEAR_TEXT&& ", "&&CLEAR_TEXT&&\r\n",
                            "&CLEAR_TEXT&", "", "CLEAR_TEXT"}) {
    EXPECT_FALSE(IsClearToken(other)) << other;
  }
}

}  // namespace
