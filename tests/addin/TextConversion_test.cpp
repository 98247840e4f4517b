// Conversions between wide text and a code page: the system's (1251 in the test prefix on Windows, UTF-8
// on Linux), UTF-8 and others named by number.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "binding/NarrowText.h"

namespace {

struct Case {
  const char* name;
  unsigned codePage;
  std::wstring wide;
  std::string bytes;
};

const Case kCases[] = {
    {"Empty", kNarrowCodePage, L"", ""},
#if defined(_WIN32)
    {"AnsiCyrillic", kNarrowCodePage, L"\u041f\u0440\u0438\u0432\u0435\u0442", "\xCF\xF0\xE8\xE2\xE5\xF2"},
    {"AnsiEmbeddedZero", kNarrowCodePage, std::wstring(L"a\0\u0431", 3), std::string("a\0\xE1", 3)},
#else
    {"AnsiCyrillic", kNarrowCodePage, L"\u041f\u0440\u0438\u0432\u0435\u0442",
     "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
    {"AnsiEmbeddedZero", kNarrowCodePage, std::wstring(L"a\0\u0431", 3), std::string("a\0\xD0\xB1", 4)},
    {"AnsiOutsideTheBasicPlane", kNarrowCodePage, L"\U0001F600", "\xF0\x9F\x98\x80"},
#endif
    {"AnsiLatinAndDigits", kNarrowCodePage, L"PC-77 \\\\x", "PC-77 \\\\x"},
    {"Utf8Cyrillic", kUtf8CodePage, L"\u041f\u041a-1", "\xD0\x9F\xD0\x9A-1"},
    {"Utf8OutsideTheBasicPlane", kUtf8CodePage, L"\U0001F600", "\xF0\x9F\x98\x80"},
    {"Utf8Empty", kUtf8CodePage, L"", ""},
    {"Named1251", 1251, L"\u0401\u0451", "\xA8\xB8"},
    {"Named866", 866, L"\u041f\u0430", "\x8F\xA0"},
};

class TextConversion : public ::testing::TestWithParam<Case> {};

TEST_P(TextConversion, BothWaysAndExactly) {
  const Case& c = GetParam();
  EXPECT_EQ(WideToCodePage(c.wide, c.codePage), c.bytes);
  EXPECT_EQ(CodePageToWide(c.bytes, c.codePage), c.wide);
  const std::optional<std::string> exact = WideToCodePageExact(c.wide, c.codePage);
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(*exact, c.bytes);
  if (c.codePage == kNarrowCodePage) {
    EXPECT_EQ(ToNarrow(c.wide), c.bytes);
    EXPECT_EQ(FromNarrow(c.bytes), c.wide);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TextConversion, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// Characters the code page lacks: the plain conversion writes a stand-in, the exact one refuses.
TEST(TextConversionExact, RefusesWhatTheCodePageCannotSpell) {
  struct Lacking {
    unsigned codePage;
    std::wstring wide;
  };
  const Lacking cases[] = {
#if defined(_WIN32)
    {kNarrowCodePage, L"\u0101"},    // a with macron: a best-fit look-alike "a" in 1251
    {kNarrowCodePage, L"x\u4e2dy"},  // no stand-in at all: the default character
#else
    {kNarrowCodePage, L"a\xD800z"},  // UTF-8 spells every character but a lone surrogate
#endif
    {1251, L"\u00e9"},  // e acute, named by number
    {1251, L"x\u4e2dy"},
    {kUtf8CodePage, L"a\xD800z"},  // a lone surrogate does not come back
  };
  for (const Lacking& c : cases) {
    SCOPED_TRACE(c.codePage);
    const std::string plain = WideToCodePage(c.wide, c.codePage);
    EXPECT_FALSE(plain.empty());
    EXPECT_NE(CodePageToWide(plain, c.codePage), c.wide);
    EXPECT_FALSE(WideToCodePageExact(c.wide, c.codePage).has_value());
  }
}

}  // namespace
