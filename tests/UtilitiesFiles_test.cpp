// The file methods through the host: checksums, text files and file dates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "binding/AnsiText.h"
#include "host/lib/EmulatedHost.h"
#include "tests/native/TextLinesReference.h"
#include "tests/support/TestSupport.h"
#include "utilities/LineOrder.h"
#include "utilities/portable/CRCunit.h"
#include "utilities/portable/TextLines.h"

using host::A;
using reference::LineList;
using testing_support::FromAnsi1251;

namespace {

// Three-way comparison with CompareStringA, the order that sort keys stand for.
int CompareLinesIgnoringCase(const std::string& a, const std::string& b) {
  const int r = CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()),
                               b.data(), static_cast<int>(b.size()));
  return r - CSTR_EQUAL;
}

// A line's sort key as the first form of CompareTextFiles made it, one string per line.
std::string LineSortKey(const std::string& line) {
  std::string key(line.size() * 4 + 32, '\0');
  int n = LCMapStringA(LOCALE_USER_DEFAULT, LCMAP_SORTKEY | NORM_IGNORECASE, line.c_str(), -1, &key[0],
                       static_cast<int>(key.size()));
  if (n == 0) {
    n = LCMapStringA(LOCALE_USER_DEFAULT, LCMAP_SORTKEY | NORM_IGNORECASE, line.c_str(), -1, nullptr, 0);
    if (n <= 0) return line;
    key.assign(static_cast<size_t>(n), '\0');
    n = LCMapStringA(LOCALE_USER_DEFAULT, LCMAP_SORTKEY | NORM_IGNORECASE, line.c_str(), -1, &key[0], n);
  }
  key.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return key;
}

// CompareTextFiles' difference of two files' bytes as the add-in makes it.
std::string KeyedDifference(const std::string& a, const std::string& b) {
  std::string x = a + '#', y = b + '#';
  const KeyedLines linesA(&x[0], a.size(), WriteLineSortKey), linesB(&y[0], b.size(), WriteLineSortKey);
  return LineDifferenceText(linesA, linesB);
}

const wchar_t* const kTextMethods[] = {L"FileCRC32", L"FileMD5", L"ReadTextFile", L"FileCreateDate"};

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(((i * 131) ^ (i >> 8)) & 0xFF);
  return bytes;
}

SYSTEMTIME Local(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
  SYSTEMTIME t{};
  t.wYear = year;
  t.wMonth = month;
  t.wDay = day;
  t.wHour = hour;
  t.wMinute = minute;
  t.wSecond = second;
  return t;
}

// Sets the last-write time as a local time, the inverse of the conversion the methods make.
void SetLastWrite(const std::wstring& path, const SYSTEMTIME& local) {
  FILETIME localTime, utc;
  ASSERT_TRUE(SystemTimeToFileTime(&local, &localTime));
  ASSERT_TRUE(LocalFileTimeToFileTime(&localTime, &utc));
  HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &utc));
  CloseHandle(file);
}

class UtilitiesFiles : public ::testing::Test {
 protected:
  host::Result Call(const wchar_t* method, const std::wstring& name) {
    host::Result r = host_.Call(method, {A(name)});
    EXPECT_TRUE(r.ok) << method;
    return r;
  }
  // A method whose result is text; fails the test for any other kind of result.
  std::wstring Text(const wchar_t* method, const std::wstring& name) {
    host::Result r = Call(method, name);
    EXPECT_EQ(r.tag, v8abi::VTYPE_PWSTR) << method << " gave " << host::Utf8(r.Describe());
    return r.text;
  }
  host::Result Compare(const std::wstring& a, const std::wstring& b) {
    host::Result r = host_.Call(L"CompareTextFiles", {A(a), A(b)});
    EXPECT_TRUE(r.ok);
    return r;
  }
  void ExpectMissingForAll(const std::wstring& name, const std::wstring& other) {
    for (const wchar_t* method : kTextMethods) EXPECT_EQ(Text(method, name), L"") << method;
    for (const auto& pair : {std::make_pair(name, other), std::make_pair(other, name)}) {
      host::Result r = Compare(pair.first, pair.second);
      EXPECT_EQ(r.tag, v8abi::VTYPE_BOOL) << host::Utf8(r.Describe());
      EXPECT_FALSE(r.boolean);
    }
  }

  host::EmulatedHost host_;
  testing_support::TempDir dir_;
};

TEST_F(UtilitiesFiles, ChecksumsOfFileContents) {
  const struct {
    const wchar_t* name;
    std::string bytes;
    const wchar_t* crc;
    const wchar_t* md5;
  } cases[] = {
      {L"empty", "", L"00000000", L"D41D8CD98F00B204E9800998ECF8427E"},
      {L"check", "123456789", L"CBF43926", L"25F9E794323B453885F5181F1B624D0B"},
      {L"zeros", "line 157", L"0073B29C", L"5B4F742B0805F32BE600990FE046B370"},  // leading zeros kept
      {L"one-block", Pattern(65536), L"59C6C650", L"F4976992F18DCFB0B818F9EBBF94BC1D"},
      {L"two-blocks", Pattern(65537), L"B93078BF", L"F7D43D28A8174FE0496E3D5AABD064BE"},
  };
  for (const auto& c : cases) {
    const std::wstring path = dir_.Write(c.name, c.bytes);
    EXPECT_EQ(Text(L"FileCRC32", path), c.crc) << c.name;
    EXPECT_EQ(Text(L"CRC32Файла", path), c.crc) << c.name;
    EXPECT_EQ(Text(L"FileMD5", path), c.md5) << c.name;
    EXPECT_EQ(Text(L"MD5Файла", path), c.md5) << c.name;
  }
}

TEST_F(UtilitiesFiles, NamesThatAreNotExistingFilesGiveEmptyTextOrFalse) {
  const std::wstring real = dir_.Write(L"real.txt", "x\r\n");
  const std::wstring names[] = {dir_.File(L"missing.txt"), dir_.Path(), dir_.Path() + L"\\", L"",
                                dir_.File(L"*.none")};
  for (const std::wstring& name : names) {
    SCOPED_TRACE(host::Utf8(name));
    ExpectMissingForAll(name, real);
  }
}

TEST_F(UtilitiesFiles, AParameterThatIsNotTextReadsAsTheEmptyName) {
  for (const wchar_t* method : kTextMethods) {
    host::Result r = host_.Call(method, {A(5)});
    EXPECT_EQ(r.tag, v8abi::VTYPE_PWSTR) << method;
    EXPECT_EQ(r.text, L"") << method;
  }
  EXPECT_FALSE(host_.Call(L"CompareTextFiles", {A(1), A(true)}).boolean);
}

TEST_F(UtilitiesFiles, LastWriteOutsideThePackedDateRangeCountsAsMissing) {
  const std::wstring other = dir_.Write(L"other.txt", "x\r\n");
  const SYSTEMTIME times[] = {Local(1979, 12, 31, 23, 59, 58), Local(1601, 1, 2, 0, 0, 0),
                              Local(2108, 1, 1, 0, 0, 0)};
  for (const SYSTEMTIME& t : times) {
    SCOPED_TRACE(t.wYear);
    const std::wstring path = dir_.Write(L"old.txt", "a\r\n");
    SetLastWrite(path, t);
    ExpectMissingForAll(path, other);
  }
  const std::wstring earliest = dir_.Write(L"earliest.txt", "a\r\n");
  SetLastWrite(earliest, Local(1980, 1, 1, 0, 0, 0));
  EXPECT_EQ(Text(L"FileCreateDate", earliest), L"01.01.1980");
  EXPECT_EQ(Text(L"ReadTextFile", earliest), L"a");
}

TEST_F(UtilitiesFiles, FileCreateDateFormatsTheLastWriteTimeInRussianRegionalFormats) {
  const struct {
    SYSTEMTIME time;
    const wchar_t* text;
  } cases[] = {
      {Local(2014, 12, 21, 11, 7, 42), L"21.12.2014 11:07:42"},
      {Local(2014, 12, 21, 11, 7, 43), L"21.12.2014 11:07:42"},  // seconds in steps of two
      {Local(2014, 12, 21, 0, 0, 0), L"21.12.2014"},             // midnight: the date alone
      {Local(2014, 12, 21, 0, 0, 1), L"21.12.2014"},
      {Local(2014, 12, 21, 10, 0, 2), L"21.12.2014 10:00:02"},
      {Local(2107, 12, 31, 23, 59, 59), L"31.12.2107 23:59:58"},
  };
  const std::wstring path = dir_.Write(L"dated.txt", "a");
  for (const auto& c : cases) {
    SetLastWrite(path, c.time);
    EXPECT_EQ(Text(L"FileCreateDate", path), c.text);
    EXPECT_EQ(Text(L"ДатаВремяФайла", path), c.text);
  }
  // Two seconds past midnight is no longer midnight; the hour's digits follow the regional format.
  SetLastWrite(path, Local(2014, 12, 21, 0, 0, 2));
  const std::wstring justAfter = Text(L"FileCreateDate", path);
  EXPECT_EQ(justAfter.rfind(L"21.12.2014 ", 0), 0u) << host::Utf8(justAfter);
  EXPECT_EQ(justAfter.substr(justAfter.size() - 6), L":00:02") << host::Utf8(justAfter);
}

TEST_F(UtilitiesFiles, ReadTextFileGivesTheLinesWithCrLfTrimmed) {
  const struct {
    std::string bytes;
    std::wstring text;
  } cases[] = {
      {"a\nb\n", L"a\r\nb"},
      {"a\rb\n\rc", L"a\r\nb\r\n\r\nc"},
      {"  \r\n\n\t\n", L""},
      {"", L""},
      {std::string("ab\0cd\r\nef", 9), L"ab"},
      {" \x01 inner  spaces \r\n\x1F", L"inner  spaces"},
      {"\xCF\xF0\xE8\xE2\xE5\xF2\r\n\xEC\xE8\xF0", FromAnsi1251("\xCF\xF0\xE8\xE2\xE5\xF2\r\n\xEC\xE8\xF0")},
  };
  for (const auto& c : cases) {
    const std::wstring path = dir_.Write(L"text.txt", c.bytes);
    EXPECT_EQ(Text(L"ReadTextFile", path), c.text) << testing::PrintToString(c.bytes);
    EXPECT_EQ(Text(L"СчитатьТекстовыйФайл", path), c.text);
  }
}

TEST_F(UtilitiesFiles, CompareTextFilesListsTheLinesOfOnlyOneFile) {
  const struct {
    const char* name;
    std::string a, b;
    std::wstring difference;
  } cases[] = {
      {"same lines, other order", "x\r\ny\r\nz\r\n", "z\ny\nx", L""},
      {"equal counts", "x\r\ny\r\n", "y\r\nz\r\n", L"x\r\nz\r\n"},
      {"unequal counts", "x\r\n", "y\r\nz\r\n", L"y\r\nz\r\nx\r\n"},
      {"case ignored", "Hello\r\n", "HELLO\r\n", L""},
      {"Cyrillic case ignored", "\xEF\xF0\xE8\xE2\xE5\xF2\r\n", "\xCF\xD0\xC8\xC2\xC5\xD2\r\n", L""},
      {"a trailing blank counts", "abc\r\n", "abc \r\n", L"abc\r\nabc \r\n"},
      {"empty lines ignored", "\r\n\r\na\r\n", "a\r\n", L""},
      {"once per occurrence", "d\r\nd\r\ne\r\n", "e\r\nf\r\ng\r\n", L"d\r\nd\r\nf\r\ng\r\n"},
      {"line ends of any form", "p\rq\n", "q\r\np", L""},
      {"zero byte ends the text", std::string("k\r\n\0m\r\n", 7), "k\r\nm\r\n", L"m\r\n"},
  };
  for (const auto& c : cases) {
    const std::wstring a = dir_.Write(L"a.txt", c.a);
    const std::wstring b = dir_.Write(L"b.txt", c.b);
    host::Result r = Compare(a, b);
    EXPECT_EQ(r.tag, v8abi::VTYPE_PWSTR) << c.name;
    EXPECT_EQ(r.text, c.difference) << c.name;
    EXPECT_EQ(host_.Call(L"СравнитьТекстовыеФайлы", {A(a), A(b)}).text, c.difference) << c.name;
  }
}

// Mixed line ends, blanks and controls at both ends, zero bytes and Cyrillic, against the lines joined
// with CR LF and trimmed.
TEST_F(UtilitiesFiles, ReadTextFileEqualsTheJoinedTrimmedLines) {
  std::vector<std::string> texts = {"\n\r\n\ra\n\rb\r\r\nc\n\n",
                                    " \t\x01x\ry\nz\r\n",
                                    "\xC0\xE1\n\xC2\xE3\r\xC4\r\n\xC5\n\r\xB8\xA8",
                                    std::string("a\nb\0c\nd", 7),
                                    std::string("\r\n\0\r\n", 5),
                                    "\n\n\n",
                                    "one line, no end"};
  std::mt19937 random(15);
  const std::string pieces[] = {"\r\n", "\n", "\r", "\n\r", " ", "\t", "\xCF\xF0\xE8", "word", "\x01"};
  for (int round = 0; round < 4; ++round) {
    std::string bytes;
    for (int i = 0; i < 20000; ++i) bytes += pieces[random() % 9];
    texts.push_back(bytes);
  }
  for (const std::string& bytes : texts) {
    const std::wstring path = dir_.Write(L"mixed.txt", bytes);
    const std::wstring text = Text(L"ReadTextFile", path);
    EXPECT_EQ(text, FromAnsi1251(reference::FileText(bytes))) << testing::PrintToString(bytes.substr(0, 40));
  }
}

// 200 MiB of short lines ended by LF alone, so that the text grows by a tenth as it gets CR LF.
TEST_F(UtilitiesFiles, ReadTextFileReadsA200MiBFileWhole) {
  const std::string line = "\xF1\xF2\xF0\xEE\xEA\xE0 42\n";  // "строка 42"
  const size_t lines = (size_t{200} << 20) / line.size();
  const std::wstring path = dir_.File(L"big.txt");
  {
    std::string chunk;
    for (size_t i = 0; i < (1 << 20) / line.size(); ++i) chunk += line;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    const size_t perChunk = chunk.size() / line.size();
    for (size_t done = 0; done < lines; done += perChunk) {
      const size_t n = std::min(perChunk, lines - done) * line.size();
      DWORD written = 0;
      ASSERT_TRUE(WriteFile(file, chunk.data(), static_cast<DWORD>(n), &written, nullptr));
    }
    CloseHandle(file);
  }
  const std::wstring text = Text(L"ReadTextFile", path);
  const std::wstring wideLine = FromAnsi1251(line.substr(0, line.size() - 1)) + L"\r\n";
  ASSERT_EQ(text.size(), lines * wideLine.size() - 2);
  size_t wrong = 0;
  for (size_t i = 0; i < text.size(); ++i) wrong += text[i] != wideLine[i % wideLine.size()];
  EXPECT_EQ(wrong, 0u);
}

// Random files over lines that collide under the locale's order in every way: case, Cyrillic case and
// ё, blanks, punctuation the order ignores, controls, duplicates in other counts, empty lines, one side
// empty. Through the host, against sorted line lists and one search per line, by CompareStringA.
TEST_F(UtilitiesFiles, CompareTextFilesEqualsTheSearchPerLineOnAwkwardFiles) {
  const char* const vocabulary[] = {"",
                                    "Hello",
                                    "HELLO",
                                    "hello ",
                                    "\xCF\xF0\xE8\xE2\xE5\xF2",  // Привет
                                    "\xCF\xD0\xC8\xC2\xC5\xD2",  // ПРИВЕТ
                                    "\xE5\xEB\xEA\xE0",          // елка
                                    "\xB8\xEB\xEA\xE0",          // ёлка
                                    "\xA8\xCB\xCA\xC0",          // ЁЛКА
                                    "co-op",
                                    "coop",
                                    "it's",
                                    "its",
                                    "\x01",
                                    "\xA0",
                                    "10",
                                    "9",
                                    "x\ty",
                                    "x y"};
  constexpr size_t kWords = sizeof vocabulary / sizeof vocabulary[0];
  const char* const ends[] = {"\r\n", "\n", "\r\n", "\r"};
  std::mt19937 random(1251);
  auto makeFile = [&](LineList& lines) {
    std::string bytes;
    lines.clear();
    const size_t n = random() % 4 == 0 ? 0 : random() % 12;
    for (size_t i = 0; i < n; ++i) {
      lines.push_back(vocabulary[random() % kWords]);
      bytes += lines.back() + ends[random() % 4];
    }
    return bytes;
  };
  int checked = 0;
  for (int round = 0; round < 150; ++round) {
    LineList a, b;
    const std::string bytesA = makeFile(a), bytesB = makeFile(b);
    // A lone CR before an empty line ended by LF reads as one CR LF: such files hold other lines.
    if (reference::SplitLines(bytesA) != a || reference::SplitLines(bytesB) != b) continue;
    ++checked;
    const std::string expected =
        reference::JoinLines(reference::LineDifference(a, b, CompareLinesIgnoringCase));
    ASSERT_EQ(reference::JoinLines(reference::LineDifferenceByKey(a, b, LineSortKey)), expected);
    ASSERT_EQ(KeyedDifference(bytesA, bytesB), expected);
    host::Result r = Compare(dir_.Write(L"a.txt", bytesA), dir_.Write(L"b.txt", bytesB));
    ASSERT_EQ(r.tag, v8abi::VTYPE_PWSTR);
    ASSERT_EQ(r.text, FromAnsi1251(expected))
        << testing::PrintToString(bytesA) << " / " << testing::PrintToString(bytesB);
  }
  EXPECT_GT(checked, 130);
}

// The 32-bit build's folding and sliced updates against the byte update, on the processor the add-in runs on.
TEST(UtilitiesCrc32OnTarget, FasterUpdatesEqualTheByteUpdate) {
  const std::string data = Pattern(1200);
  for (size_t offset = 0; offset < 16; ++offset) {
    for (size_t length = 0; offset + length <= data.size(); ++length) {
      const uint32_t expected = Crc32Update(kCrc32Start, data.data() + offset, length);
      ASSERT_EQ(Crc32UpdateSliced(kCrc32Start, data.data() + offset, length), expected)
          << offset << " " << length;
      ASSERT_EQ(Crc32UpdateFast(kCrc32Start, data.data() + offset, length), expected)
          << offset << " " << length;
    }
  }
}

// Sorting by sort keys must agree with the comparison it stands for, on lines where collation is subtle.
TEST(UtilitiesLineOrder, SortKeysOrderAsCompareStringDoes) {
  const std::string a =
      "co-op\ncoop\nCo-Op\nabc\nABC \na\x01"
      "b\nab\n\xE5\xEB\xEA\xE0\n\xB8\xEB\xEA\xE0\n\xC5\xCB\xCA\xC0\n"
      "it's\nits\n10\n9\n-5\n\xE0\xE1\xE2\nx\ty\nx y\n\n\xA0\n";
  const std::string b = "coop\nits\n\xC0\xC1\xC2\nab\n9\n\xA8\xCB\xCA\xC0\nx  y\nABC\n\n\x01\n";
  for (const auto& [x, y] : {std::make_pair(a, b), std::make_pair(b, a), std::make_pair(a, a)}) {
    const LineList linesX = reference::SplitLines(x), linesY = reference::SplitLines(y);
    const std::string expected =
        reference::JoinLines(reference::LineDifference(linesX, linesY, CompareLinesIgnoringCase));
    EXPECT_EQ(reference::JoinLines(reference::LineDifferenceByKey(linesX, linesY, LineSortKey)), expected);
    EXPECT_EQ(KeyedDifference(x, y), expected);
  }
  EXPECT_EQ(CompareLinesIgnoringCase("Hello", "HELLO"), 0);
  EXPECT_EQ(LineSortKey("Hello"), LineSortKey("HELLO"));
  EXPECT_NE(LineSortKey("abc"), LineSortKey("abc "));
}

// The keys made into blocks are the keys of the lines one by one.
TEST(UtilitiesLineOrder, KeysInBlocksAreEachLinesKey) {
  const std::string text =
      "co-op\r\n\r\nHello\n\xB8\xEB\xEA\xE0\r\xA8\xCB\xCA\xC0 \xEF\xF0\xE8\xE2\xE5\xF2\n\x01\n\xA0\nit's\n" +
      std::string(5000, '\xE9') + "\n" + std::string(3000, '-') + "\nlast";
  const LineList lines = reference::SplitLines(text);
  for (unsigned threads : {1, 3}) {
    std::string bytes = text + '#';
    const KeyedLines keyed(&bytes[0], text.size(), WriteLineSortKey, threads);
    ASSERT_EQ(keyed.Count(), lines.size());
    for (const KeyedLines::Line* line : keyed.Sorted()) {
      const std::string key(reinterpret_cast<const char*>(line->Key()), line->keySize);
      EXPECT_EQ(key, LineSortKey(line->text))
          << testing::PrintToString(std::string(line->text).substr(0, 20));
    }
  }
}

TEST_F(UtilitiesFiles, FileCRC32CannotOpenAReadOnlyFileButTheOthersCan) {
  const std::wstring path = dir_.Write(L"readonly.txt", "123456789");
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  HANDLE probe = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    // Wine run by root writes any file; CTest runs this case through scripts/as-unprivileged.sh.
    const char* unprivileged = std::getenv("V8UZI_UNPRIVILEGED");
    ASSERT_FALSE(unprivileged != nullptr && std::string(unprivileged) == "1")
        << "runs without privileges, yet may write a read-only file";
    GTEST_SKIP() << "this process may write a read-only file (Wine run by root): run it through "
                    "scripts/as-unprivileged.sh";
  }
  EXPECT_EQ(Text(L"FileCRC32", path), L"");
  EXPECT_EQ(Text(L"FileMD5", path), L"25F9E794323B453885F5181F1B624D0B");
  EXPECT_EQ(Text(L"ReadTextFile", path), L"123456789");
  EXPECT_EQ(Compare(path, path).text, L"");
  EXPECT_NE(Text(L"FileCreateDate", path), L"");
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The same difference without the read-only attribute: a reader that lets others only read.
TEST_F(UtilitiesFiles, FileCRC32CannotOpenAFileThatOthersMayOnlyRead) {
  const std::wstring path = dir_.Write(L"shared.txt", "123456789");
  HANDLE reader =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Text(L"FileCRC32", path), L"");
  EXPECT_EQ(Text(L"FileMD5", path), L"25F9E794323B453885F5181F1B624D0B");
  EXPECT_EQ(Text(L"ReadTextFile", path), L"123456789");
  CloseHandle(reader);
  EXPECT_EQ(Text(L"FileCRC32", path), L"CBF43926");
}

TEST_F(UtilitiesFiles, AFileHeldOpenForWritingCanOnlyBeCheckedWithCrc32) {
  const std::wstring path = dir_.Write(L"busy.txt", "123456789");
  const std::wstring other = dir_.Write(L"other.txt", "x");
  HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Text(L"FileMD5", path), L"");
  EXPECT_EQ(Text(L"ReadTextFile", path), L"");
  for (const auto& r : {Compare(path, other), Compare(other, path)}) {
    EXPECT_EQ(r.tag, v8abi::VTYPE_BOOL);
    EXPECT_FALSE(r.boolean);
  }
  EXPECT_EQ(Text(L"FileCRC32", path), L"CBF43926");
  EXPECT_NE(Text(L"FileCreateDate", path), L"");
  CloseHandle(writer);
}

TEST_F(UtilitiesFiles, EveryMethodClosesWhatItOpened) {
  const std::wstring other = dir_.Write(L"other.txt", "x");
  for (const wchar_t* method : kTextMethods) {
    const std::wstring path = dir_.Write(L"closed.txt", "a\r\n");
    Text(method, path);
    EXPECT_TRUE(DeleteFileW(path.c_str())) << method << " left the file open";
  }
  const std::wstring path = dir_.Write(L"closed.txt", "a\r\n");
  Compare(path, other);
  EXPECT_TRUE(DeleteFileW(path.c_str())) << "CompareTextFiles left the file open";
  EXPECT_TRUE(DeleteFileW(other.c_str())) << "CompareTextFiles left the file open";
}

TEST_F(UtilitiesFiles, NamesAreConvertedToTheAnsiCodePage) {
  const std::wstring path = dir_.Write(L"Проверка.txt", "123456789");
  EXPECT_EQ(Text(L"FileCRC32", path), L"CBF43926");
  EXPECT_EQ(Text(L"ReadTextFile", path), L"123456789");
}

// A search pattern passes the existence test with its first match, but names no file that can be opened.
TEST_F(UtilitiesFiles, AWildcardNameIsTestedByItsFirstMatch) {
  const std::wstring path = dir_.Write(L"only.txt", "123456789");
  SetLastWrite(path, Local(2014, 12, 21, 11, 7, 42));
  const std::wstring pattern = dir_.File(L"*.txt");
  EXPECT_EQ(Text(L"FileCreateDate", pattern), L"21.12.2014 11:07:42");
  EXPECT_EQ(Text(L"FileCRC32", pattern), L"");
  EXPECT_EQ(Text(L"FileMD5", pattern), L"");
  EXPECT_EQ(Text(L"ReadTextFile", pattern), L"");
  EXPECT_FALSE(Compare(pattern, path).boolean);
}

// 4 GiB of zeros (a sparse file) followed by "abc": past every 32-bit size and offset.
TEST_F(UtilitiesFiles, ChecksumsOfAFileOver4GiB) {
  const std::wstring path = dir_.File(L"big.bin");
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  LARGE_INTEGER at;
  at.QuadPart = 4LL << 30;
  ASSERT_TRUE(SetFilePointerEx(file, at, nullptr, FILE_BEGIN));
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, "abc", 3, &written, nullptr));
  CloseHandle(file);

  EXPECT_EQ(Text(L"FileCRC32", path), L"EB2147CC");
  EXPECT_EQ(Text(L"FileMD5", path), L"59EB8CC802C86D3EDA7E0D1912F6A9C3");
}

}  // namespace
