#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "utilities/portable/TextLines.h"

namespace {

// Case-insensitive order of ASCII text, standing in for the locale's comparison.
int CompareIgnoringCase(const std::string& x, const std::string& y) {
  const size_t n = std::min(x.size(), y.size());
  for (size_t i = 0; i < n; ++i) {
    const int a = std::tolower(static_cast<unsigned char>(x[i]));
    const int b = std::tolower(static_cast<unsigned char>(y[i]));
    if (a != b) return a < b ? -1 : 1;
  }
  return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
}

std::string LowerKey(const std::string& line) {
  std::string key = line;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

TEST(UtilitiesTextLines, SplitsAtEveryLineEndForm) {
  const struct {
    std::string bytes;
    LineList lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},
      {"a\n\rb", {"a", "", "b"}},  // LF CR is two line ends
      {"a\r\r\nb", {"a", "", "b"}},
      {"\r\n", {""}},
      {"\n\n", {"", ""}},
      {"a\n\n", {"a", ""}},
      {"  a \t\r\n", {"  a \t"}},             // not trimmed
      {std::string("ab\0cd\ne", 7), {"ab"}},  // a zero byte ends the text
      {std::string("\0abc", 4), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitLines(c.bytes), c.lines) << testing::PrintToString(c.bytes);
}

TEST(UtilitiesTextLines, JoinsWithCrLfAfterEveryLine) {
  EXPECT_EQ(JoinLines({}), "");
  EXPECT_EQ(JoinLines({""}), "\r\n");
  EXPECT_EQ(JoinLines({"a", "", "b"}), "a\r\n\r\nb\r\n");
}

TEST(UtilitiesTextLines, TrimsCodesZeroTo32FromBothEnds) {
  const struct {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"a\r\nb\r\n", "a\r\nb"},
      {std::string("\x01 a b \x1F\x20", 8), "a b"},
      {"\xA0x\xA0", "\xA0x\xA0"},  // code 160 is kept
  };
  for (const auto& c : cases) EXPECT_EQ(TrimControls(c.text), c.trimmed);
}

TEST(UtilitiesTextLines, ReadingAFileAsText) {
  EXPECT_EQ(TrimControls(JoinLines(SplitLines("a\nb\n"))), "a\r\nb");
  EXPECT_EQ(TrimControls(JoinLines(SplitLines("  \r\n\n\t\n"))), "");
}

struct DifferenceCase {
  const char* name;
  LineList a, b, difference;
};

class UtilitiesLineDifference : public testing::TestWithParam<DifferenceCase> {};

TEST_P(UtilitiesLineDifference, ByComparisonAndByKeyAlike) {
  const DifferenceCase& c = GetParam();
  EXPECT_EQ(LineDifference(c.a, c.b, CompareIgnoringCase), c.difference);
  EXPECT_EQ(LineDifferenceByKey(c.a, c.b, LowerKey), c.difference);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UtilitiesLineDifference,
    testing::Values(
        DifferenceCase{"SameLinesOtherOrder", {"c", "a", "b"}, {"b", "c", "a"}, {}},
        DifferenceCase{"EqualCountsAFirst", {"x", "y"}, {"y", "z"}, {"x", "z"}},
        DifferenceCase{"UnequalCountsBFirst", {"x"}, {"y", "z"}, {"y", "z", "x"}},
        DifferenceCase{
            "EachSideSorted", {"q", "m", "c", "k"}, {"z", "k", "b", "a"}, {"c", "m", "q", "a", "b", "z"}},
        DifferenceCase{"CaseIgnored", {"Hello"}, {"HELLO"}, {}},
        DifferenceCase{"TrailingBlankCounts", {"abc"}, {"abc "}, {"abc", "abc "}},
        DifferenceCase{"EmptyLinesNeverTaken", {"", "a", ""}, {"b", ""}, {"b", "a"}},
        DifferenceCase{"OncePerOccurrence", {"d", "d", "e"}, {"e", "f", "g"}, {"d", "d", "f", "g"}},
        DifferenceCase{"DuplicateOnBothSides", {"d", "d"}, {"d"}, {}},
        DifferenceCase{"BothEmpty", {}, {}, {}}, DifferenceCase{"OneEmpty", {}, {"b", "a"}, {"a", "b"}},
        DifferenceCase{"EqualUnderCaseKeepFileOrder",
                       {"b", "B", "a"},
                       {"c", "x", "y", "z"},
                       {"c", "x", "y", "z", "a", "b", "B"}}),
    [](const testing::TestParamInfo<DifferenceCase>& info) { return std::string(info.param.name); });

TEST(UtilitiesLineDifferenceText, ResultAsLineText) {
  EXPECT_EQ(JoinLines(LineDifference({"x", "y"}, {"y", "z"}, CompareIgnoringCase)), "x\r\nz\r\n");
  EXPECT_EQ(JoinLines(LineDifference({"x"}, {"y", "z"}, CompareIgnoringCase)), "y\r\nz\r\nx\r\n");
}

}  // namespace
