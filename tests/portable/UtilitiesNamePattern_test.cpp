#include <gtest/gtest.h>

#include <string>

#include "utilities/portable/NamePattern.h"

namespace {

TEST(UtilitiesNamePattern, OnlyStarsAndQuestionMarksAreWildcards) {
  EXPECT_TRUE(HasWildcards(L"*.txt"));
  EXPECT_TRUE(HasWildcards(L"a?c"));
  EXPECT_FALSE(HasWildcards(L"plain.txt"));
  EXPECT_FALSE(HasWildcards(L"[a].txt"));
  EXPECT_FALSE(HasWildcards(L""));
}

// Matches as a Windows directory search (under Wine, which the add-in's tests compare against) decides
// them for the same name, case apart.
TEST(UtilitiesNamePattern, MatchesAsADirectorySearch) {
  const struct {
    const wchar_t* pattern;
    const wchar_t* name;
    bool matches;
  } cases[] = {
      {L"*", L"only.txt", true},
      {L"*", L"", true},
      {L"*.txt", L"only.txt", true},
      {L"*.txt", L"only.txt.bak", false},
      {L"o*x*t", L"only.txt", true},
      {L"*n*", L"only.txt", true},
      {L"?nly.txt", L"only.txt", true},
      {L"?only.txt", L"only.txt", false},
      {L"only.t?t", L"only.txt", true},
      {L"only.???", L"only.txt", true},
      {L"only.????", L"only.txt", false},
      {L"only.txt?", L"only.txt", false},  // a question mark stands for one character, even at the end
      {L"only.txt.*", L"only.txt", true},  // stars and dots at the end may stand for nothing
      {L"*.txt.", L"only.txt", true},
      {L"noext.*", L"noext", true},
      {L"n*.", L"noext", true},
      {L"n*.*", L"noext", true},
      {L"*.*", L"noext", true},
      {L"noext.?", L"noext", false},
      {L"n*.?*", L"noext", false},
      {L"*x", L"noext", false},
      {L"a*b*c", L"aXbYbZc", true},  // the star goes back as far as it must
      {L"a*b*c", L"aXbYbZ", false},
      {L"ONLY.T?T", L"only.txt", false},  // case counts
      {L"\u0451*", L"\u0451\u043B\u043A\u0430", true},
      {L"*.", L"", true},
      {L"?", L"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesPattern(c.pattern, c.name), c.matches)
        << testing::PrintToString(std::wstring(c.pattern)) << " / "
        << testing::PrintToString(std::wstring(c.name));
  }
}

}  // namespace
