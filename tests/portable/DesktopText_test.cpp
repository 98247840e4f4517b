#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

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

// The rows of a text: its lines, hard or soft.
std::vector<std::string> RowsOf(const std::string& text) {
  std::vector<std::string> rows;
  size_t begin = 0;
  for (size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
    size_t stop = end;
    while (stop > begin && text[stop - 1] == '\r') --stop;
    rows.push_back(text.substr(begin, stop - begin));
  }
  rows.push_back(text.substr(begin));
  return rows;
}

TEST(DesktopText, LongLinesBreakIntoRowsAsTheMemoWraps) {
  const CharLengths single = SingleByteLengths();
  // A memo six units wide in which W takes three units and every other character one.
  const RowFit narrow = [](std::string_view rest) {
    size_t width = 0, bytes = 0;
    while (bytes < rest.size() && width + (rest[bytes] == 'W' ? 3 : 1) <= 6)
      width += rest[bytes++] == 'W' ? 3 : 1;
    return bytes;
  };
  const struct {
    std::string text;
    RowFit fit;
    std::string expected;
  } cases[] = {
      {"", FixedRowFit(4), ""},
      {"abcd", FixedRowFit(4), "abcd"},  // fits exactly: unchanged
      {"abcde", FixedRowFit(4), "abcd\r\r\ne"},
      {"abcdefghij", FixedRowFit(4), "abcd\r\r\nefgh\r\r\nij"},
      {"ab cdef", FixedRowFit(4), "ab \r\r\ncdef"},  // the row ends after its blank
      {"a bcdefgh", FixedRowFit(6), "a \r\r\nbcdefg\r\r\nh"},
      {"abc\tdefg", FixedRowFit(4), "abc\t\r\r\ndefg"},  // a tab is a blank too
      {"ab    cd", FixedRowFit(4), "ab  \r\r\n  cd"},    // after the last blank that fits
      {" abcdefg", FixedRowFit(4), " abc\r\r\ndefg"},    // a blank first is no place to end a row
      {"abcdefghij\r\nxy\r\n", FixedRowFit(4), "abcd\r\r\nefgh\r\r\nij\r\nxy\r\n"},
      {"abcde\r\nfghij", FixedRowFit(4), "abcd\r\r\ne\r\nfghi\r\r\nj"},  // every line counts from its start
      {"\r\n\r\n", FixedRowFit(1), "\r\n\r\n"},
      {"\xCF\xF0\xE8\xE2\xE5\xF2", FixedRowFit(4), "\xCF\xF0\xE8\xE2\r\r\n\xE5\xF2"},  // code page 1251
      {"WWWabc", narrow, "WW\r\r\nWabc"},  // measured, not counted
      {"abcdefWW", narrow, "abcdef\r\r\nWW"},
      {"abc", [](std::string_view) { return size_t{0}; }, "a\r\r\nb\r\r\nc"},  // one character a row at least
      {std::string(1300, 'x'), FixedRowFit(100000),
       std::string(512, 'x') + "\r\r\n" + std::string(512, 'x') + "\r\r\n" + std::string(276, 'x')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BreakIntoRows(c.text, c.fit, single), c.expected) << c.text;
  }
}

TEST(DesktopText, APartEndsWithTheRowThatReachesIt) {
  const struct {
    std::string text;
    size_t bytes;
    std::string out;
    size_t took;
  } cases[] = {
      {"abcdefghij", 5, "abcd\r\r\nefgh\r\r\n", 8},  // the second row reaches five bytes
      {"abcdefghij", 4, "abcd\r\r\n", 4},
      {"ab\r\ncdefgh", 3, "ab\r\n", 4},
      {"ab\r\ncdefgh", 5, "ab\r\ncdef\r\r\n", 8},
      {"ab\r\ncd", 4, "ab\r\n", 4},
      {"ab\r\ncd", 100, "ab\r\ncd", 6},
      {"\r\n\r\n", 1, "\r\n", 2},
  };
  for (const auto& c : cases) {
    std::string out = "before";
    EXPECT_EQ(BreakRows(c.text, c.bytes, FixedRowFit(4), SingleByteLengths(), out), c.took) << c.text;
    EXPECT_EQ(out, "before" + c.out) << c.text;
  }
}

TEST(DesktopText, RowsNeverCutACharacter) {
  const CharLengths gbk = DoubleByteLengths({{0x81, 0xFE}});
  const CharLengths utf8 = Utf8Lengths();
  const struct {
    const char* what;
    const CharLengths& lengths;
    std::string text;
    size_t room;
    std::string expected;
  } cases[] = {
      // Two-byte characters: a lead byte at the end of the room goes to the next row with its trail byte.
      {"lead at the end", gbk, "abc\xB0\xA1z", 4, "abc\r\r\n\xB0\xA1z"},
      {"pairs", gbk, "\xB0\xA1\xB0\xA1\xB0\xA1", 4, "\xB0\xA1\xB0\xA1\r\r\n\xB0\xA1"},
      // A trail byte may look like an ASCII letter; it is never taken for a character's start.
      {"trail byte looks like ASCII", gbk, "\x81\x41\x81\x41\x81\x41", 3,
       "\x81\x41\r\r\n\x81\x41\r\r\n\x81\x41"},
      {"a character wider than the room", gbk, "\x81\x41\x81\x41", 1, "\x81\x41\r\r\n\x81\x41"},
      {"UTF-8 two bytes", utf8, "a\xD0\x9F\xD0\x9F", 4, "a\xD0\x9F\r\r\n\xD0\x9F"},
      {"UTF-8 four bytes", utf8, "ab\xF0\x9F\x98\x80", 4, "ab\r\r\n\xF0\x9F\x98\x80"},
      {"stray continuation bytes", utf8, "\x80\x80\x80\x80\x80", 4, "\x80\x80\x80\x80\r\r\n\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BreakIntoRows(c.text, FixedRowFit(c.room), c.lengths), c.expected) << c.what;
  }
}

TEST(DesktopText, TakingTheSoftBreaksOutGivesBackEveryByte) {
  std::mt19937 random(12);
  const std::string alphabet = "ab \t\xCF\xF0\x81\x41\r\n";
  const CharLengths tables[] = {SingleByteLengths(), DoubleByteLengths({{0x81, 0xFE}})};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const size_t length = random() % 3000;
    for (size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    text = WithCrLf(text);
    const size_t room = 2 + random() % 700;
    for (const CharLengths& lengths : tables) {
      const std::string broken = BreakIntoRows(text, FixedRowFit(room), lengths);
      ASSERT_EQ(WithoutSoftBreaks(broken), text) << "round " << round << ", room " << room;
      for (const std::string& row : RowsOf(broken))
        ASSERT_LE(row.size(), std::min(room, kLongestRow)) << round;
      // Broken a part at a time, as a memo is fed, the rows come out the same.
      std::string parts;
      const size_t part = 1 + random() % 900;
      for (size_t taken = 0; taken < text.size();) {
        const size_t took =
            BreakRows(std::string_view(text).substr(taken), part, FixedRowFit(room), lengths, parts);
        ASSERT_GT(took, 0u);
        taken += took;
      }
      ASSERT_EQ(parts, broken) << "round " << round << ", part " << part;
    }
  }
  EXPECT_EQ(WithoutSoftBreaks("ab\r\r\ncd\r\nef\r\r\n"), "abcd\r\nef");
}

TEST(DesktopText, OnlyTheExactTokenClears) {
  EXPECT_TRUE(IsClearToken("&&CLEAR_TEXT&&"));
  for (const char* other : {"&&clear_text&&", " &&CLEAR_TEXT&&", "&&CLEAR_TEXT&& ", "&&CLEAR_TEXT&&\r\n",
                            "&CLEAR_TEXT&", "", "CLEAR_TEXT"}) {
    EXPECT_FALSE(IsClearToken(other)) << other;
  }
}

}  // namespace
