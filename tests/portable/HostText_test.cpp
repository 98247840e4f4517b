#include "binding/portable/HostText.h"

#include <gtest/gtest.h>

namespace {

using v8abi::WChar;

TEST(HostText, CharactersBeyondTheBasicPlaneTravelAsSurrogatePairs) {
  const std::wstring wide = L"a\u0416\U0001F600z";
  const HostString host = ToHostString(wide);
  const HostString expected = {u'a', 0x0416, 0xD83D, 0xDE00, u'z'};
  EXPECT_EQ(host, expected);
  EXPECT_EQ(HostUnits(wide), 5u);
  WChar written[6];
  WriteHostUnits(wide, written);
  EXPECT_EQ(HostString(written), expected);
  EXPECT_EQ(WideFromHost(host.c_str()), wide);
  EXPECT_EQ(WideFromHost(host.c_str(), 3), L"a\u0416\uFFFD");  // a pair cut in two is no character
}

TEST(HostText, LoneSurrogatesAndNullReadAsWhatWindowsWouldKeepOrEmpty) {
  const HostString lone = {0xDC00, u'x', 0xD800};
  EXPECT_EQ(WideFromHost(lone.c_str()), L"\uFFFDx\uFFFD");
  EXPECT_EQ(WideFromHost(nullptr), L"");
  // A wide character no UTF-16 can hold.
  EXPECT_EQ(ToHostString(std::wstring(1, static_cast<wchar_t>(0x110000))), HostString(1, 0xFFFD));
}

struct Utf8Case {
  const char* bytes;
  const wchar_t* wide;
};

TEST(HostText, Utf8IsDecodedWithOneReplacementPerMaximalBadSequence) {
  const Utf8Case cases[] = {
      {"", L""},
      {"plain", L"plain"},
      {"\xD0\x9F\xD1\x80\xD0\xB8", L"\u041F\u0440\u0438"},
      {"\xF0\x9F\x98\x80", L"\U0001F600"},
      {"\x80", L"\uFFFD"},                                // a continuation byte alone
      {"\xC0\xAF", L"\uFFFD\uFFFD"},                      // an overlong form: no lead byte at all
      {"\xE2\x82", L"\uFFFD"},                            // cut short at the end
      {"\xE2\x82x", L"\uFFFDx"},                          // cut short inside
      {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},            // a surrogate spelled in UTF-8
      {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"\xFF"
       "a",
       L"\uFFFDa"},
  };
  for (const Utf8Case& c : cases) {
    EXPECT_EQ(WideFromUtf8(c.bytes), c.wide) << c.bytes;
    const size_t units = Utf8ToHostUnits(c.bytes, nullptr);
    HostString host(units, 0);
    EXPECT_EQ(Utf8ToHostUnits(c.bytes, host.data()), units);
    EXPECT_EQ(host, ToHostString(c.wide)) << c.bytes;
  }
}

TEST(HostText, Utf8EncodingRoundTripsEveryPlane) {
  std::wstring all;
  for (wchar_t c : {0x1, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFF, 0x10000, 0x10FFFF})
    all.push_back(c);
  const std::string utf8 = Utf8FromWide(all);
  EXPECT_EQ(utf8.size(), 1u + 1 + 2 + 2 + 3 + 3 + 3 + 3 + 4 + 4);
  EXPECT_EQ(WideFromUtf8(utf8), all);
  EXPECT_EQ(Utf8FromWide(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
}

}  // namespace
