#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>
#include <string>

#include "tests/portable/TextLinesReference.h"
#include "utilities/portable/TextLines.h"

using reference::LineList;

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

size_t WriteLowerKey(const char* line, size_t length, char* out, size_t room) {
  if (length > room) return length;
  for (size_t i = 0; i < length; ++i)
    out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i])));
  return length;
}

size_t EveryByteStarts(std::string_view, size_t at) { return at; }

// ReadTextFile's text of the bytes made as the add-in makes it: the bytes kept, cut into `parts`
// stretches, each with its lone line ends then written as CR LF in place.
std::string FileText(const std::string& bytes, size_t parts) {
  const std::string_view kept = KeptText(bytes);
  std::string text;
  for (size_t k = 0, from = 0; k < parts; ++k) {
    const size_t to = k + 1 == parts ? kept.size() : TextCut(kept, kept.size() * (k + 1) / parts, EveryByteStarts);
    if (to < from) continue;
    const std::string_view stretch = kept.substr(from, to - from);
    const size_t lone = LoneLineEnds(stretch);
    std::string units(stretch);
    units.resize(stretch.size() + lone, '#');
    WriteLineEndsAsCrLf(&units[0], stretch.size(), lone);
    text += units;
    from = to;
  }
  return text;
}

// The text of a file as KeyedLines keeps it: the bytes with room for one more.
struct KeyedText {
  KeyedText(const std::string& bytes, const KeyedLines::KeyWriter& key, unsigned threads = 1)
      : storage(bytes + '#'), lines(&storage[0], bytes.size(), key, threads) {}
  std::string storage;
  KeyedLines lines;
};

// The lines in file order, which is the order of their addresses.
LineList InFileOrder(const KeyedLines& keyed) {
  std::vector<const KeyedLines::Line*> inOrder = keyed.Sorted();
  std::sort(inOrder.begin(), inOrder.end(),
            [](const KeyedLines::Line* x, const KeyedLines::Line* y) { return x->text < y->text; });
  LineList lines;
  for (const KeyedLines::Line* line : inOrder) lines.emplace_back(line->text);
  return lines;
}

LineList InOrder(const KeyedLines& keyed) {
  LineList lines;
  for (const KeyedLines::Line* line : keyed.Sorted()) lines.emplace_back(line->text);
  return lines;
}

std::string DifferenceText(const std::string& a, const std::string& b, const KeyedLines::KeyWriter& key,
                           unsigned threads = 1) {
  const KeyedText x(a, key, threads), y(b, key, threads);
  return LineDifferenceText(x.lines, y.lines, threads);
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
      {std::string("a\r\0b", 4), {"a"}},
  };
  for (const auto& c : cases) {
    for (unsigned threads : {1, 2, 3, 7}) {
      const KeyedText keyed(c.bytes, WriteLowerKey, threads);
      EXPECT_EQ(InFileOrder(keyed.lines), c.lines)
          << testing::PrintToString(c.bytes) << " threads " << threads;
    }
    EXPECT_EQ(reference::SplitLines(c.bytes), c.lines) << testing::PrintToString(c.bytes);
  }
}

TEST(UtilitiesTextLines, FileTextHasCrLfLineEndsAndNoControlsAtItsEnds) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"  \r\n\n\t\n", ""},
      {"a\nb\n", "a\r\nb"},
      {"a\r\nb\r\n", "a\r\nb"},
      {"a\rb\n\rc", "a\r\nb\r\n\r\nc"},
      {"a\n\rb", "a\r\n\r\nb"},
      {"a\r\r\nb", "a\r\n\r\nb"},
      {"a\n\n\nb", "a\r\n\r\n\r\nb"},
      {"\n\na \n b\n\n", "a \r\n b"},
      {std::string("\x01 a b \x1F\x20", 8), "a b"},
      {"\xA0x\xA0", "\xA0x\xA0"},  // code 160 is kept
      {std::string("ab\0cd\r\nef", 9), "ab"},
      {std::string("\n\0a", 3), ""},
      {"\xCF\xF0\xE8\r\n\xEC\xE8\xF0", "\xCF\xF0\xE8\r\n\xEC\xE8\xF0"},
  };
  for (const auto& c : cases) {
    for (size_t parts : {1, 2, 3, 5}) {
      EXPECT_EQ(FileText(c.bytes, parts), c.text) << testing::PrintToString(c.bytes) << " parts " << parts;
    }
    EXPECT_EQ(reference::FileText(c.bytes), c.text) << testing::PrintToString(c.bytes);
  }
}

// Every text of up to seven bytes over line ends, blanks, controls, a zero and letters, made whole and in
// stretches, against the lines joined and trimmed.
TEST(UtilitiesTextLines, FileTextEqualsTheJoinedTrimmedLinesOnEveryShortText) {
  const char alphabet[] = {'a', ' ', '\r', '\n', '\0', '\xE9'};
  constexpr size_t kLetters = sizeof alphabet;
  std::string bytes;
  size_t checked = 0;
  for (size_t length = 0; length <= 7; ++length) {
    size_t count = 1;
    for (size_t i = 0; i < length; ++i) count *= kLetters;
    for (size_t n = 0; n < count; ++n) {
      bytes.assign(length, 'a');
      for (size_t i = 0, rest = n; i < length; ++i, rest /= kLetters) bytes[i] = alphabet[rest % kLetters];
      const std::string expected = reference::FileText(bytes);
      ASSERT_EQ(FileText(bytes, 1), expected) << testing::PrintToString(bytes);
      ASSERT_EQ(FileText(bytes, 3), expected) << testing::PrintToString(bytes);
      ++checked;
    }
  }
  EXPECT_EQ(checked, 335923u);
}

TEST(UtilitiesTextLines, FileTextOfLongMixedTexts) {
  std::mt19937 random(7);
  const std::string pieces[] = {"\r\n", "\n", "\r", "\n\r", " ", "\t", "word", "\xC0\xFF", "x"};
  for (int round = 0; round < 200; ++round) {
    std::string bytes;
    const int n = static_cast<int>(random() % 3000);
    for (int i = 0; i < n; ++i) bytes += pieces[random() % 9];
    const std::string expected = reference::FileText(bytes);
    for (size_t parts : {1, 4, 9}) {
      ASSERT_EQ(FileText(bytes, parts), expected) << "round " << round << " parts " << parts;
    }
    // In host units, which the scan passes four at a time.
    const std::string_view kept = KeptText(bytes);
    const size_t lone = LoneLineEnds(kept);
    std::u16string units(kept.begin(), kept.end());
    units.resize(kept.size() + lone);
    WriteLineEndsAsCrLf(&units[0], kept.size(), lone);
    ASSERT_EQ(units, std::u16string(expected.begin(), expected.end())) << "round " << round;
  }
}

struct DifferenceCase {
  const char* name;
  LineList a, b, difference;
};

class UtilitiesLineDifference : public testing::TestWithParam<DifferenceCase> {};

TEST_P(UtilitiesLineDifference, OneWalkGivesWhatTheSearchPerLineGives) {
  const DifferenceCase& c = GetParam();
  const std::string a = reference::JoinLines(c.a), b = reference::JoinLines(c.b);
  EXPECT_EQ(DifferenceText(a, b, WriteLowerKey), reference::JoinLines(c.difference));
  EXPECT_EQ(reference::LineDifference(c.a, c.b, CompareIgnoringCase), c.difference);
  EXPECT_EQ(reference::LineDifferenceByKey(c.a, c.b, LowerKey), c.difference);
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
        DifferenceCase{"DuplicatesInOtherCounts", {"d", "D", "d", "e"}, {"d", "e", "e", "f"}, {"f"}},
        DifferenceCase{"BothEmpty", {}, {}, {}}, DifferenceCase{"OneEmpty", {}, {"b", "a"}, {"a", "b"}},
        DifferenceCase{"OnlyEmptyLinesAgainstNone", {"", ""}, {}, {}},
        DifferenceCase{"PrefixesOfEachOther", {"ab", "a", "abc"}, {"a", "abcd"}, {"abcd", "ab", "abc"}},
        DifferenceCase{"EqualUnderCaseKeepFileOrder",
                       {"b", "B", "a"},
                       {"c", "x", "y", "z"},
                       {"c", "x", "y", "z", "a", "b", "B"}}),
    [](const testing::TestParamInfo<DifferenceCase>& info) { return std::string(info.param.name); });

// Random files over a few lines that collide in every way (case, duplicates, prefixes, empty lines, bytes
// above 127), with every form of line end, against the sorted lists and one search per line.
TEST(UtilitiesLineDifferenceWalk, EqualsTheSearchPerLineOnRandomFiles) {
  const char* const vocabulary[] = {"",     "a",    "A",   "b",   "B",        "ab",       "aB", "abc",
                                    "abc ", " abc", "x y", "X Y", "\xC0\xE1", "\xE0\xE1", "zz", "Zz"};
  const char* const ends[] = {"\r\n", "\n", "\r"};
  std::mt19937 random(2024);
  auto makeFile = [&](LineList& lines) {
    std::string bytes;
    lines.clear();
    const size_t n = random() % 14;
    for (size_t i = 0; i < n; ++i) {
      lines.push_back(vocabulary[random() % 16]);
      bytes += lines.back();
      // The last line keeps its end or not; an empty last line needs its end to count.
      if (i + 1 < n || lines.back().empty() || random() % 2) bytes += ends[random() % 3];
    }
    return bytes;
  };
  int checked = 0;
  for (int round = 0; round < 8000; ++round) {
    LineList a, b;
    const std::string bytesA = makeFile(a), bytesB = makeFile(b);
    // A lone CR before an empty line ended by LF reads as one CR LF: such files hold other lines.
    if (reference::SplitLines(bytesA) != a || reference::SplitLines(bytesB) != b) continue;
    ++checked;
    const std::string expected = reference::JoinLines(reference::LineDifferenceByKey(a, b, LowerKey));
    // Now and then the lines are shared out to threads, a few lines each.
    const unsigned threads = round % 40 == 0 ? 2 + random() % 5 : 1;
    ASSERT_EQ(DifferenceText(bytesA, bytesB, WriteLowerKey, threads), expected)
        << testing::PrintToString(bytesA) << " / " << testing::PrintToString(bytesB) << " threads "
        << threads;
    ASSERT_EQ(reference::JoinLines(reference::LineDifference(a, b, CompareIgnoringCase)), expected);
  }
  EXPECT_GT(checked, 7000);
}

TEST(UtilitiesLineDifferenceWalk, SortsAsAStableSortByKey) {
  const LineList lines = {"b", "B", "a", "", "ab", "A", "b", "", "AB", "c"};
  LineList expected = lines;
  std::stable_sort(expected.begin(), expected.end(),
                   [](const std::string& x, const std::string& y) { return LowerKey(x) < LowerKey(y); });
  for (unsigned threads : {1, 2, 4}) {
    const KeyedText keyed(reference::JoinLines(lines), WriteLowerKey, threads);
    EXPECT_EQ(InOrder(keyed.lines), expected) << "threads " << threads;
  }
}

// Stretches of a long text keyed and sorted by several threads and merged give the order of one thread,
// which is a stable sort of the lines by key, wherever the stretches meet (here often inside CR LF).
TEST(UtilitiesLineDifferenceWalk, ThreadsShareTheWorkWithTheSameOrder) {
  std::mt19937 random(99);
  const char* const words[] = {"Ab", "aB", "ab", "", "b", "ab ", "C"};
  const char* const ends[] = {"\r\n", "\n", "\r", "\r\n"};
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes += std::string(words[random() % 7]) + ends[random() % 4];
  LineList expected = reference::SplitLines(bytes);
  std::stable_sort(expected.begin(), expected.end(),
                   [](const std::string& x, const std::string& y) { return LowerKey(x) < LowerKey(y); });
  for (unsigned threads = 1; threads <= 9; ++threads) {
    const KeyedText keyed(bytes, WriteLowerKey, threads);
    EXPECT_EQ(InOrder(keyed.lines), expected) << "threads " << threads;
    EXPECT_EQ(InFileOrder(keyed.lines), reference::SplitLines(bytes)) << "threads " << threads;
  }
  const KeyedText automatic(bytes, WriteLowerKey, 0);
  EXPECT_EQ(InOrder(automatic.lines), expected);
}

// The walk over both lists in pieces at once gives what one walk gives, wherever the pieces are cut (here
// often inside runs of equal keys, and with one side empty).
TEST(UtilitiesLineDifferenceWalk, PiecesOfTheWalkAtOnceGiveOneWalksResult) {
  std::mt19937 random(5);
  const char* const words[] = {"Ab", "aB", "ab", "", "b", "ab ", "C", "c", "d"};
  for (int round = 0; round < 30; ++round) {
    std::string a, b;
    const int linesA = round % 5 == 0 ? 0 : 2000, linesB = round % 7 == 3 ? 0 : 1500 + round;
    for (int i = 0; i < linesA; ++i) a += std::string(words[random() % 9]) + (round % 2 ? "\n" : "\r\n");
    for (int i = 0; i < linesB; ++i) b += std::string(words[random() % 9]) + "\n";
    const std::string expected = reference::JoinLines(
        reference::LineDifferenceByKey(reference::SplitLines(a), reference::SplitLines(b), LowerKey));
    const KeyedText x(a, WriteLowerKey), y(b, WriteLowerKey);
    for (unsigned threads : {1u, 2u, 3u, 8u, 0u}) {
      ASSERT_EQ(LineDifferenceText(x.lines, y.lines, threads), expected)
          << "round " << round << " threads " << threads;
    }
  }
}

// A key larger than the room first offered, and larger than a block of keys, is made again with room
// enough; the order stays that of the keys.
TEST(UtilitiesLineDifferenceWalk, KeysOfAnySize) {
  auto bigKey = [](const std::string& line) {
    std::string key;
    for (char c : LowerKey(line)) key += std::string(5, c);
    return key + std::string(40, '~');
  };
  KeyedLines::KeyWriter writeBigKey = [&bigKey](const char* line, size_t length, char* out, size_t room) {
    const std::string key = bigKey(std::string(line, length));
    if (key.size() <= room) std::memcpy(out, key.data(), key.size());
    return key.size();
  };
  const LineList a = {std::string(300000, 'q'), "short", std::string(300000, 'q') + "r", "Short", "m"};
  const LineList b = {"m", std::string(300001, 'Q'), std::string(299999, 'q'), "SHORT",
                      std::string(250000, 'z')};
  const std::string expected = reference::JoinLines(reference::LineDifferenceByKey(a, b, bigKey));
  EXPECT_EQ(DifferenceText(reference::JoinLines(a), reference::JoinLines(b), writeBigKey), expected);
  // Each q of a key is five bytes and '~' ends it, so a longer run of q sorts first.
  EXPECT_EQ(expected, reference::JoinLines({std::string(300000, 'q') + "r", std::string(300000, 'q'),
                                            std::string(300001, 'Q'), std::string(299999, 'q'),
                                            std::string(250000, 'z')}));
}

// Only the beginnings of the keys kept, of every size down to none: lines whose kept beginnings are equal
// are compared whole, and the order, the walk and so the result stay those of the whole keys.
TEST(UtilitiesLineDifferenceWalk, KeptBeginningsOfKeysGiveTheWholeKeysOrder) {
  const char* const vocabulary[] = {"",      "a",      "A",      "ab",     "abc",   "ABC",    "abcd",
                                    "abcde", "abcdE",  "abcdef", "abcdeg", "abcdf", "xyzxyz", "XYZXYZ ",
                                    "xyzxy", "\xC0\xE1", "\xE0\xE1", "abcdex", "ABCDEX", "abcd e"};
  size_t wholeCalls = 0;
  for (const size_t kept : {size_t{0}, size_t{1}, size_t{3}, size_t{5}, size_t{64}}) {
    const KeyedLines::Order order{
        [](const char* line, size_t length, char* out, size_t room) {
          for (size_t i = 0; i < std::min(length, room); ++i)
            out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i])));
          return length;
        },
        kept,
        [&wholeCalls](const KeyedLines::Line& x, const KeyedLines::Line& y) {
          ++wholeCalls;
          const std::string kx = LowerKey(x.text), ky = LowerKey(y.text);
          return kx < ky ? -1 : (kx > ky ? 1 : 0);
        }};
    std::mt19937 random(static_cast<unsigned>(7 + kept));
    for (int round = 0; round < 1500; ++round) {
      LineList a, b;
      std::string bytesA, bytesB;
      for (auto* side : {&a, &b}) {
        std::string& bytes = side == &a ? bytesA : bytesB;
        for (size_t n = random() % 16; n > 0; --n) {
          side->push_back(vocabulary[random() % 20]);
          bytes += side->back() + "\r\n";
        }
      }
      const std::string expected = reference::JoinLines(reference::LineDifferenceByKey(a, b, LowerKey));
      const unsigned threads = round % 10 == 0 ? 2 + random() % 3 : 1;
      std::string x = bytesA + '#', y = bytesB + '#';
      const KeyedLines linesA(&x[0], bytesA.size(), order, threads), linesB(&y[0], bytesB.size(), order, threads);
      ASSERT_EQ(LineDifferenceText(linesA, linesB, threads), expected)
          << "kept " << kept << ": " << testing::PrintToString(bytesA) << " / " << testing::PrintToString(bytesB);
      LineList sorted = a;
      std::stable_sort(sorted.begin(), sorted.end(),
                       [](const std::string& p, const std::string& q) { return LowerKey(p) < LowerKey(q); });
      ASSERT_EQ(InOrder(linesA), sorted) << "kept " << kept;
    }
  }
  EXPECT_GT(wholeCalls, 1000u);  // the lines were compared whole, not only by what was kept
}

}  // namespace
