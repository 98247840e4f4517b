#include "binding/portable/HostText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using v8abi::WChar;

// The plain decoder the fast conversion must agree with, byte for byte: one code point at a time, a
// malformed sequence replaced as a whole up to the byte that breaks it.
std::u32string ReferenceCodePoints(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  std::u32string out;
  size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    size_t need = 0;
    char32_t c = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1, c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2, c = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3, c = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool good = true;
    for (size_t k = 0; k < need; ++k, ++j) {
      const unsigned char low = k == 0 ? lo : 0x80, high = k == 0 ? hi : 0xBF;
      if (j >= n || p[j] < low || p[j] > high) {
        good = false;
        break;
      }
      c = (c << 6) | (p[j] & 0x3F);
    }
    out.push_back(good ? c : 0xFFFD);
    i = j;
  }
  return out;
}

HostString ReferenceUnits(const std::string& s) {
  HostString out;
  out.reserve(s.size());
  for (char32_t c : ReferenceCodePoints(s)) {
    if (c < 0x10000) {
      out.push_back(static_cast<WChar>(c));
    } else {
      out.push_back(static_cast<WChar>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<WChar>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  return out;
}

std::wstring ReferenceWide(const std::string& s) {
  const std::u32string points = ReferenceCodePoints(s);
  return std::wstring(points.begin(), points.end());
}

// The units the conversion counts and writes; the count is checked against what is written.
HostString Converted(const std::string& s) {
  const size_t units = Utf8ToHostUnits(s, nullptr);
  // Exactly the room counted, so that the sanitizer sees any write past it.
  std::vector<WChar> out(units);
  const size_t written = Utf8ToHostUnits(s, out.data());
  EXPECT_EQ(written, units);
  return HostString(out.begin(), out.end());
}

// Where two long texts first differ, for a message that does not print them whole.
template <typename Text>
::testing::AssertionResult SameText(const Text& ours, const Text& reference) {
  if (ours == reference) return ::testing::AssertionSuccess();
  size_t i = 0;
  while (i < ours.size() && i < reference.size() && ours[i] == reference[i]) ++i;
  return ::testing::AssertionFailure() << "first difference at unit " << i << " of " << ours.size() << " and "
                                       << reference.size();
}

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
      {"\xED\x9F\xBF", L"\uD7FF"},                          // the last character before them
      {"\xE0\x80\x80", L"\uFFFD\uFFFD\uFFFD"},            // overlong three-byte forms
      {"\xE0\x9F\xBF", L"\uFFFD\uFFFD\uFFFD"},
      {"\xE0\xA0\x80", L"\u0800"},                          // the shortest true one
      {"\xF0\x8F\xBF\xBF", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // an overlong four-byte form
      {"\xF4\x8F\xBF\xBF", L"\U0010FFFF"},                  // the last character of all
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

TEST(HostText, SurrogatePairsJoinOverTheWholeLowRange) {
  struct PairCase {
    HostString host;
    std::wstring wide;
  };
  const PairCase cases[] = {
      {{0xD800, 0xDC00}, std::wstring(1, static_cast<wchar_t>(0x10000))},
      {{0xD800, 0xDFFF}, std::wstring(1, static_cast<wchar_t>(0x103FF))},
      {{0xDBFF, 0xDFFF}, std::wstring(1, static_cast<wchar_t>(0x10FFFF))},
      {{0xDBFF, 0xE000}, L"\uFFFD\uE000"},
      {{0xD7FF, 0xDC00}, L"\uD7FF\uFFFD"},
  };
  for (const PairCase& c : cases) {
    EXPECT_EQ(WideFromHost(c.host.c_str()), c.wide) << std::hex << c.host[0] << ' ' << c.host[1];
    EXPECT_EQ(ToHostString(c.wide) == c.host, c.wide.size() == 1) << std::hex << c.host[0];
  }
}

// The units of a few bytes, converted and by the plain decoder, without an allocation: millions of them.
bool AgreesAlone(const unsigned char* bytes, size_t length) {
  const std::string s(reinterpret_cast<const char*>(bytes), length);  // short enough to stay in place
  WChar ours[8], reference[8];
  const size_t units = Utf8ToHostUnits(s, nullptr);
  if (units > 8 || Utf8ToHostUnits(s, ours) != units) return false;
  size_t n = 0;
  for (char32_t c : ReferenceCodePoints(s)) {
    if (c < 0x10000) {
      reference[n++] = static_cast<WChar>(c);
    } else {
      reference[n++] = static_cast<WChar>(0xD800 + ((c - 0x10000) >> 10));
      reference[n++] = static_cast<WChar>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return n == units && std::equal(ours, ours + n, reference);
}

// Each kind of byte the decoder tells apart, at both ends of its range.
const unsigned char kKinds[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                0xC0, 0xC2, 0xDF, 0xE0, 0xED, 0xF0, 0xF4, 0xF5, 0xFF};

// Every sequence of one and two bytes, every one of three with a three-byte lead, every one of four with
// a four-byte lead and a third and fourth byte of each kind: each on its own.
TEST(HostText, Utf8ConversionAgreesWithThePlainDecoderOnEverySequenceAlone) {
  size_t mismatches = 0;
  auto check = [&mismatches](const unsigned char* bytes, size_t length) {
    if (!AgreesAlone(bytes, length) && ++mismatches <= 10) {
      std::string shown;
      for (size_t k = 0; k < length; ++k) shown += " " + std::to_string(bytes[k]);
      ADD_FAILURE() << "bytes" << shown;
    }
  };
  unsigned char b[4];
  for (unsigned x = 0; x < 0x100; ++x) b[0] = static_cast<unsigned char>(x), check(b, 1);
  for (unsigned x = 0; x < 0x10000; ++x) {
    b[0] = static_cast<unsigned char>(x >> 8), b[1] = static_cast<unsigned char>(x);
    check(b, 2);
  }
  for (unsigned x = 0xE00000; x < 0xF00000; ++x) {
    for (size_t k = 0; k < 3; ++k) b[k] = static_cast<unsigned char>(x >> (16 - 8 * k));
    check(b, 3);
  }
  for (unsigned x = 0xF000; x < 0x10000; ++x) {
    b[0] = static_cast<unsigned char>(x >> 8), b[1] = static_cast<unsigned char>(x);
    for (unsigned char third : kKinds) {
      for (unsigned char fourth : kKinds) b[2] = third, b[3] = fourth, check(b, 4);
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

// Sequences of one and two bytes end to end, of three from a lead of C0 up, and of four from a lead of E0
// up with a third and fourth byte of each kind: malformed ones run into their neighbours, and the long stretches of ASCII and of two-byte
// characters meet every alignment of the blocks the conversion takes at once.
TEST(HostText, Utf8ConversionAgreesWithThePlainDecoderOnEverySequenceEndToEnd) {
  for (size_t length = 1; length <= 4; ++length) {
    std::string all;
    const uint32_t count = length == 4 ? 0x10000 : 1u << (8 * length);
    for (uint32_t x = 0; x < count; ++x) {
      if (length < 4) {
        if (length == 3 && x < 0xC00000) continue;  // shorter sequences again
        for (size_t k = 0; k < length; ++k) all.push_back(static_cast<char>(x >> (8 * (length - 1 - k))));
        continue;
      }
      if (x < 0xE000) continue;  // shorter sequences again
      for (unsigned char third : kKinds) {
        for (unsigned char fourth : kKinds) {
          all.push_back(static_cast<char>(x >> 8)), all.push_back(static_cast<char>(x));
          all.push_back(static_cast<char>(third)), all.push_back(static_cast<char>(fourth));
        }
      }
    }
    for (size_t shift = 0; shift < (length <= 2 ? 17u : 1u); ++shift) {
      const std::string shifted = std::string(shift, 'a') + all;
      EXPECT_TRUE(SameText(Converted(shifted), ReferenceUnits(shifted))) << length << " bytes, shifted " << shift;
    }
    EXPECT_TRUE(SameText(WideFromUtf8(all), ReferenceWide(all))) << length << " bytes";
  }
}
// Latin and Cyrillic text in every mix, now and then a longer character or a malformed byte: blocks of
// ASCII and two-byte characters in every arrangement, and the breaks between them.
TEST(HostText, Utf8ConversionAgreesWithThePlainDecoderOnMixedText) {
  const char* const pieces[] = {"a", "Z", " ", "\r\n", "\xD0\x96", "\xD1\x91", "\xC2\xA0", "\xDF\xBF",
                                "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x80", "\xC0", "\xE2\x82", "\xFF"};
  std::mt19937 random(16);
  for (int round = 0; round < 40; ++round) {
    std::string text;
    // Mostly the first eight pieces; the rarer ones less often as the rounds go on.
    const unsigned rare = 2 + static_cast<unsigned>(round) * 5;
    while (text.size() < 20000) {
      const unsigned r = random() % (8 * rare + 6);
      text += pieces[r < 8 * rare ? r / rare : 8 + (r - 8 * rare)];
    }
    EXPECT_TRUE(SameText(Converted(text), ReferenceUnits(text))) << "round " << round;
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
