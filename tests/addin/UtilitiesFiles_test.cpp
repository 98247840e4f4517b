// The file methods through the host: checksums, text files and file dates.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wchar.h>
#include <wctype.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "binding/NarrowText.h"
#include "host/lib/EmulatedHost.h"
#include "tests/portable/TextLinesReference.h"
#include "tests/support/TestSupport.h"
#include "utilities/LineOrder.h"
#include "utilities/portable/Crc32.h"
#include "utilities/portable/PackedFileDate.h"
#include "utilities/portable/TextLines.h"

using host::A;
using reference::LineList;

namespace {

// A local date and time, as the methods read a file's last write.
struct LocalTime {
  int year, month, day, hour, minute, second;
};

LocalTime Local(int year, int month, int day, int hour, int minute, int second) {
  return {year, month, day, hour, minute, second};
}

// ---- What each system does its own way: the locale's order, file times, files written, opened and
// removed ----
#if defined(_WIN32)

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

// Sets the last-write time as a local time, the inverse of the conversion the methods make.
void SetLastWrite(const std::wstring& path, const LocalTime& local) {
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(local.year);
  t.wMonth = static_cast<WORD>(local.month);
  t.wDay = static_cast<WORD>(local.day);
  t.wHour = static_cast<WORD>(local.hour);
  t.wMinute = static_cast<WORD>(local.minute);
  t.wSecond = static_cast<WORD>(local.second);
  FILETIME localTime, utc;
  ASSERT_TRUE(SystemTimeToFileTime(&t, &localTime));
  ASSERT_TRUE(LocalFileTimeToFileTime(&localTime, &utc));
  HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &utc));
  CloseHandle(file);
}

// Sets the last-write time in UTC.
void SetLastWriteUtc(const std::wstring& path, const LocalTime& utcTime) {
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(utcTime.year);
  t.wMonth = static_cast<WORD>(utcTime.month);
  t.wDay = static_cast<WORD>(utcTime.day);
  t.wHour = static_cast<WORD>(utcTime.hour);
  t.wMinute = static_cast<WORD>(utcTime.minute);
  t.wSecond = static_cast<WORD>(utcTime.second);
  FILETIME utc;
  ASSERT_TRUE(SystemTimeToFileTime(&t, &utc));
  HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &utc));
  CloseHandle(file);
}

// Whether the time zone has summer time.
bool ZoneHasSummerTime() {
  TIME_ZONE_INFORMATION zone;
  return GetTimeZoneInformation(&zone) != TIME_ZONE_ID_UNKNOWN && zone.DaylightDate.wMonth != 0 &&
         zone.DaylightBias != zone.StandardBias;
}

// A new file, written piece by piece.
class NewFile {
 public:
  explicit NewFile(const std::wstring& path)
      : file_(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr)) {}
  ~NewFile() {
    if (IsOpen()) CloseHandle(file_);
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  bool IsOpen() const { return file_ != INVALID_HANDLE_VALUE; }
  bool Append(const char* data, size_t size) {
    DWORD written = 0;
    return WriteFile(file_, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
  }
  bool MoveTo(uint64_t offset) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(file_, at, nullptr, FILE_BEGIN) != FALSE;
  }

 private:
  HANDLE file_;
};

// The read-only attribute.
bool SetReadOnly(const std::wstring& path, bool readOnly) {
  return SetFileAttributesW(path.c_str(), readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL) !=
         FALSE;
}

bool MayWrite(const std::wstring& path) {
  HANDLE probe = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return false;
  CloseHandle(probe);
  return true;
}

// Deletes the file, which fails while anything holds it open.
bool RemoveUnlessOpen(const std::wstring& path) { return DeleteFileW(path.c_str()) != FALSE; }

// Keeps every other opening away from a file while it lives: a handle that shares nothing.
class NoOtherOpening {
 public:
  explicit NoOtherOpening(const std::wstring& path)
      : path_(path), file_(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)) {}
  ~NoOtherOpening() {
    if (Holds()) CloseHandle(file_);
  }
  NoOtherOpening(const NoOtherOpening&) = delete;
  NoOtherOpening& operator=(const NoOtherOpening&) = delete;
  bool Holds() const { return file_ != INVALID_HANDLE_VALUE; }
  bool OthersMayRead() const {
    HANDLE probe = CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return false;
    CloseHandle(probe);
    return true;
  }

 private:
  std::wstring path_;
  HANDLE file_;
};

#else

std::string Narrow(const std::wstring& path) { return host::Utf8(path); }

// The user's locale as the environment names it, which is the one the add-in follows.
locale_t TestLocale() {
  static const locale_t locale = [] {
    const locale_t user = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
    return user != static_cast<locale_t>(nullptr)
               ? user
               : newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  }();
  return locale;
}

std::wstring LowerCase(const std::string& line) {
  std::wstring text = FromNarrow(line);
  for (wchar_t& c : text) c = static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), TestLocale()));
  return text;
}

// The bytes that the C library's UTF-8 decoder refuses, one at a time.
std::string NoUtf8(const std::string& line) {
  static const locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  const locale_t previous = uselocale(utf8);
  std::string refused;
  std::mbstate_t state{};
  for (size_t i = 0; i < line.size();) {
    wchar_t c;
    const size_t n = mbrtowc(&c, line.data() + i, line.size() - i, &state);
    if (n == 0 || n > line.size() - i) {
      refused += line[i++];
      state = std::mbstate_t{};
    } else {
      i += n;
    }
  }
  uselocale(previous);
  return refused;
}

// Three-way comparison with wcscoll of the lines in lower case, then of the bytes that are no UTF-8 (all
// of them U+FFFD to wcscoll): the order that sort keys stand for.
int CompareLinesIgnoringCase(const std::string& a, const std::string& b) {
  int r = wcscoll_l(LowerCase(a).c_str(), LowerCase(b).c_str(), TestLocale());
  if (r == 0) r = NoUtf8(a).compare(NoUtf8(b));
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// The add-in's key of one line on its own, with all the room it asks for.
std::string LineSortKey(const std::string& line) {
  std::string key(16, '\0');
  size_t n = WriteLineSortKey(line.c_str(), line.size(), &key[0], key.size());
  if (n > key.size()) {
    key.assign(n, '\0');
    n = WriteLineSortKey(line.c_str(), line.size(), &key[0], key.size());
  }
  key.resize(std::min(n, key.size()));
  return key;
}

// Seconds since 1970 of a UTC time: by the C library where time_t has 64 bits; where it has 32, which end
// in 2038, by the portable calendar (checked against known counts in the portable tests).
int64_t SecondsOf(const LocalTime& fields) {
  if (sizeof(std::time_t) < sizeof(int64_t)) {
    return SecondsOfFields({fields.year, fields.month, fields.day, fields.hour, fields.minute, fields.second});
  }
  std::tm t{};
  t.tm_year = fields.year - 1900;
  t.tm_mon = fields.month - 1;
  t.tm_mday = fields.day;
  t.tm_hour = fields.hour;
  t.tm_min = fields.minute;
  t.tm_sec = fields.second;
  return static_cast<int64_t>(timegm(&t));
}

void SetLastWriteAt(const std::wstring& path, int64_t when) {
#if defined(SYS_utimensat_time64)
  if (sizeof(std::time_t) < sizeof(int64_t)) {
    // The kernel's call with 64-bit seconds: the C library's would stop at 2038.
    const struct {
      int64_t seconds, nanoseconds;
    } times[2] = {{when, 0}, {when, 0}};  // last access, last write
    ASSERT_EQ(syscall(SYS_utimensat_time64, AT_FDCWD, Narrow(path).c_str(), times, 0), 0) << Narrow(path);
    return;
  }
#endif
  const timespec times[2] = {{static_cast<std::time_t>(when), 0}, {static_cast<std::time_t>(when), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Narrow(path).c_str(), times, 0), 0) << Narrow(path);
}

void SetLastWriteUtc(const std::wstring& path, const LocalTime& utcTime) {
  SetLastWriteAt(path, SecondsOf(utcTime));
}

// Sets the last-write time as a local time by the offset from UTC in force now, the inverse of the
// conversion the methods make.
void SetLastWrite(const std::wstring& path, const LocalTime& local) {
  const std::time_t now = std::time(nullptr);
  std::tm current;
  ASSERT_NE(localtime_r(&now, &current), nullptr);
  SetLastWriteAt(path, SecondsOf(local) - current.tm_gmtoff);
}

// Whether the time zone has summer time: another offset in January than in July.
bool ZoneHasSummerTime() {
  const std::time_t winter = static_cast<std::time_t>(SecondsOf(Local(2014, 1, 15, 10, 0, 0)));
  const std::time_t summer = static_cast<std::time_t>(SecondsOf(Local(2014, 7, 1, 10, 0, 0)));
  std::tm w, s;
  return localtime_r(&winter, &w) != nullptr && localtime_r(&summer, &s) != nullptr &&
         w.tm_gmtoff != s.tm_gmtoff;
}

class NewFile {
 public:
  explicit NewFile(const std::wstring& path)
      : fd_(open(Narrow(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)) {}
  ~NewFile() {
    if (IsOpen()) close(fd_);
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  bool IsOpen() const { return fd_ >= 0; }
  bool Append(const char* data, size_t size) {
    while (size > 0) {
      const ssize_t n = write(fd_, data, size);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  bool MoveTo(uint64_t offset) { return lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0; }

 private:
  int fd_;
};

// Read-only: no write permission for anyone.
bool SetReadOnly(const std::wstring& path, bool readOnly) {
  return chmod(Narrow(path).c_str(), readOnly ? 0444 : 0644) == 0;
}

bool MayWrite(const std::wstring& path) {
  const int fd = open(Narrow(path).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Removing a file cannot fail for its being open here: it is removed unless a descriptor of this process
// (the add-in's among them) still refers to it.
bool RemoveUnlessOpen(const std::wstring& path) {
  const std::string name = Narrow(path);
  struct stat file;
  if (stat(name.c_str(), &file) != 0) return false;
  bool held = false;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return false;
  while (const dirent* entry = readdir(fds)) {
    struct stat open;
    if (entry->d_name[0] != '.' && fstatat(dirfd(fds), entry->d_name, &open, 0) == 0 &&
        open.st_dev == file.st_dev && open.st_ino == file.st_ino) {
      held = true;
    }
  }
  closedir(fds);
  return !held && unlink(name.c_str()) == 0;
}

// Keeps every other opening away from a file while it lives: no permission for anyone. Root, and any
// process that may override permissions, still opens it.
class NoOtherOpening {
 public:
  explicit NoOtherOpening(const std::wstring& path) : name_(Narrow(path)) {
    holds_ = chmod(name_.c_str(), 0) == 0;
  }
  ~NoOtherOpening() {
    if (holds_) chmod(name_.c_str(), 0644);
  }
  NoOtherOpening(const NoOtherOpening&) = delete;
  NoOtherOpening& operator=(const NoOtherOpening&) = delete;
  bool Holds() const { return holds_; }
  bool OthersMayRead() const {
    const int fd = open(name_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    close(fd);
    return true;
  }

 private:
  std::string name_;
  bool holds_ = false;
};

#endif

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
  const std::wstring names[] = {dir_.File(L"missing.txt"),
                                dir_.Path(),
                                dir_.File(L""),
                                L"",
                                dir_.File(L"*.none"),
                                dir_.File(L"real.txt") + testing_support::kPathSeparator};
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
  const LocalTime times[] = {Local(1979, 12, 31, 23, 59, 58), Local(1601, 1, 2, 0, 0, 0),
                             Local(2108, 1, 1, 0, 0, 0)};
  for (const LocalTime& t : times) {
    SCOPED_TRACE(t.year);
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
    LocalTime time;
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

// A file time becomes local time by the offset from UTC in force now, as Windows converts it, not by the
// offset of the file's own date: one time of day in UTC is one local time of day in winter and in summer.
// CTest runs this case in a zone with summer time as well.
TEST_F(UtilitiesFiles, LastWriteIsLocalByTheOffsetInForceNow) {
  if (!ZoneHasSummerTime())
    GTEST_SKIP() << "the time zone has no summer time (CTest runs it in one that has)";
  const std::wstring winter = dir_.Write(L"winter.txt", "a"), summer = dir_.Write(L"summer.txt", "a");
  SetLastWriteUtc(winter, Local(2014, 1, 15, 10, 0, 0));
  SetLastWriteUtc(summer, Local(2014, 7, 1, 10, 0, 0));
  const std::wstring w = Text(L"FileCreateDate", winter), s = Text(L"FileCreateDate", summer);
  ASSERT_EQ(w.rfind(L"15.01.2014 ", 0), 0u) << host::Utf8(w);
  ASSERT_EQ(s.rfind(L"01.07.2014 ", 0), 0u) << host::Utf8(s);
  EXPECT_EQ(w.substr(11), s.substr(11));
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
      {ToNarrow(L"Привет\r\nмир"), L"Привет\r\nмир"},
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
      {"Cyrillic case ignored", ToNarrow(L"привет\r\n"), ToNarrow(L"ПРИВЕТ\r\n"), L""},
      {"a trailing blank counts", "abc\r\n", "abc \r\n", L"abc\r\nabc \r\n"},
      {"empty lines ignored", "\r\n\r\na\r\n", "a\r\n", L""},
      {"once per occurrence", "d\r\nd\r\ne\r\n", "e\r\nf\r\ng\r\n", L"d\r\nd\r\nf\r\ng\r\n"},
      {"line ends of any form", "p\rq\n", "q\r\np", L""},
      {"zero byte ends the text", std::string("k\r\n\0m\r\n", 7), "k\r\nm\r\n", L"m\r\n"},
      // Bytes of code page 1251, which are no UTF-8 on Linux: still each line its own.
      {"other lines in another encoding", "\xCF\xF0\r\n", "\xE8\xE2\r\n",
       FromNarrow("\xCF\xF0\r\n\xE8\xE2\r\n")},
      {"the same line in another encoding", "A\xCF\xF0\r\n", "a\xCF\xF0\r\n", L""},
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
                                    ToNarrow(L"Аб\nВг\rД\r\nЕ\n\rёЁ"),
                                    std::string("a\nb\0c\nd", 7),
                                    std::string("\r\n\0\r\n", 5),
                                    "\n\n\n",
                                    "one line, no end"};
  std::mt19937 random(15);
  const std::string pieces[] = {"\r\n", "\n", "\r", "\n\r", " ", "\t", ToNarrow(L"При"), "word", "\x01"};
  for (int round = 0; round < 4; ++round) {
    std::string bytes;
    for (int i = 0; i < 20000; ++i) bytes += pieces[random() % 9];
    texts.push_back(bytes);
  }
  for (const std::string& bytes : texts) {
    const std::wstring path = dir_.Write(L"mixed.txt", bytes);
    const std::wstring text = Text(L"ReadTextFile", path);
    EXPECT_EQ(text, FromNarrow(reference::FileText(bytes))) << testing::PrintToString(bytes.substr(0, 40));
  }
}

// 200 MiB of short lines ended by LF alone, so that the text grows by a byte a line as it gets CR LF.
TEST_F(UtilitiesFiles, ReadTextFileReadsA200MiBFileWhole) {
  const std::string line = ToNarrow(L"строка 42\n");
  const size_t lines = (size_t{200} << 20) / line.size();
  const std::wstring path = dir_.File(L"big.txt");
  {
    std::string chunk;
    for (size_t i = 0; i < (1 << 20) / line.size(); ++i) chunk += line;
    NewFile file(path);
    ASSERT_TRUE(file.IsOpen());
    const size_t perChunk = chunk.size() / line.size();
    for (size_t done = 0; done < lines; done += perChunk) {
      const size_t n = std::min(perChunk, lines - done) * line.size();
      ASSERT_TRUE(file.Append(chunk.data(), n));
    }
  }
  const std::wstring text = Text(L"ReadTextFile", path);
  const std::wstring wideLine = L"строка 42\r\n";
  ASSERT_EQ(text.size(), lines * wideLine.size() - 2);
  size_t wrong = 0;
  for (size_t i = 0; i < text.size(); ++i) wrong += text[i] != wideLine[i % wideLine.size()];
  EXPECT_EQ(wrong, 0u);
}

// Random files over lines that collide under the locale's order in every way: case, Cyrillic case and
// ё, blanks, punctuation the order ignores, controls, duplicates in other counts, empty lines, one side
// empty. Through the host, against sorted line lists and one search per line, by the comparison the
// locale's keys stand for (CompareStringA on Windows, wcscoll in lower case on Linux).
TEST_F(UtilitiesFiles, CompareTextFilesEqualsTheSearchPerLineOnAwkwardFiles) {
  const std::wstring words[] = {L"",     L"Hello", L"HELLO", L"hello ", L"Привет", L"ПРИВЕТ", L"елка",
                                L"ёлка", L"ЁЛКА",  L"co-op", L"coop",   L"it's",   L"its",    L"\x01",
                                L"\xA0", L"10",    L"9",     L"x\ty",   L"x y"};
  std::vector<std::string> vocabulary;
  for (const std::wstring& word : words) vocabulary.push_back(ToNarrow(word));
  // Bytes of code page 1251 as they are: Cyrillic on Windows, no UTF-8 on Linux.
  for (const char* bytes : {"\xCF\xF0", "\xE8\xE2", "\xEF\xF0", "x\xCF\xF0", "X\xCF\xF0"}) {
    vocabulary.push_back(bytes);
  }
  const size_t kWords = vocabulary.size();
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
    ASSERT_EQ(r.text, FromNarrow(expected))
        << testing::PrintToString(bytesA) << " / " << testing::PrintToString(bytesB);
  }
  EXPECT_GT(checked, 130);
}

// Lines that share long beginnings, so that the kept beginnings of their keys are equal and the lines are
// compared whole, and lines too long to be keyed at all: the order is still the comparison's.
TEST_F(UtilitiesFiles, CompareTextFilesOfLinesAlikeFarIntoThemAndOfVeryLongLines) {
  const std::string shared = ToNarrow(L"Счёт alpha-beta ёлка ");
  std::string beginning;
  while (beginning.size() < 400) beginning += shared;
  const std::string longLine = ToNarrow(std::wstring(40000, L'й'));  // beyond 64 KiB on Linux
  std::vector<std::string> vocabulary;
  for (const wchar_t* end : {L"", L"x", L"X", L"co-op", L"coop", L"ЁЛКА", L"елка", L" ", L"9", L"10"}) {
    const std::string tail = ToNarrow(end);
    vocabulary.push_back(beginning + tail);
    vocabulary.push_back(longLine + tail);
    vocabulary.push_back(ToNarrow(std::wstring(40000, L'Й')) + tail);
  }
  for (const char* bytes : {"\xCF\xF0", "\xE8\xE2"}) {
    vocabulary.push_back(beginning + bytes);
    vocabulary.push_back(longLine + bytes);
  }
  vocabulary.push_back("short");
  std::mt19937 random(64);
  for (int round = 0; round < 40; ++round) {
    LineList a, b;
    std::string bytesA, bytesB;
    for (int n = static_cast<int>(random() % 7); n > 0; --n) {
      a.push_back(vocabulary[random() % vocabulary.size()]), bytesA += a.back() + "\r\n";
    }
    for (int n = static_cast<int>(random() % 7); n > 0; --n) {
      b.push_back(vocabulary[random() % vocabulary.size()]), bytesB += b.back() + "\n";
    }
    const std::string expected =
        reference::JoinLines(reference::LineDifference(a, b, CompareLinesIgnoringCase));
    std::string x = bytesA + '#', y = bytesB + '#';
    const KeyedLines linesA(&x[0], bytesA.size(), LineCollation()), linesB(&y[0], bytesB.size(), LineCollation());
    ASSERT_EQ(LineDifferenceText(linesA, linesB), expected) << "round " << round;
    host::Result r = Compare(dir_.Write(L"a.txt", bytesA), dir_.Write(L"b.txt", bytesB));
    ASSERT_EQ(r.tag, v8abi::VTYPE_PWSTR);
    ASSERT_TRUE(r.text == FromNarrow(expected)) << "round " << round;
  }
}

#if !defined(_WIN32)
// One line of 32 MiB: its comparison takes a small multiple of it, not the some 36 bytes a character that
// its whole key would take while made. Measured in a process of its own, whose peak is its own.
TEST_F(UtilitiesFiles, CompareTextFilesOfOneHugeLineTakesASmallMultipleOfIt) {
  constexpr size_t kLine = size_t{32} << 20;
  std::string line(kLine, 'a');
  for (size_t i = 0; i < kLine; i += 7) line[i] = 'B';
  const std::wstring huge = dir_.Write(L"huge.txt", line + "\r\n");
  const std::wstring other = dir_.Write(L"other.txt", "a\r\n" + line.substr(0, 1000) + "\r\n");
  line = std::string();
  const auto residentKiB = [] {
    std::ifstream status("/proc/self/status");
    std::string field;
    long kib = 0;
    while (status >> field) {
      if (field == "VmRSS:") status >> kib;
    }
    return kib;
  };
  const long before = residentKiB();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const host::Result r = host_.Call(L"CompareTextFiles", {A(huge), A(other)});
    _exit(r.tag == v8abi::VTYPE_PWSTR && r.text.size() == kLine + 1007 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the difference is both lines";
  rusage usage{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  const double rise = static_cast<double>(usage.ru_maxrss - before) * 1024;
  EXPECT_LT(rise, 10.0 * kLine) << "peak " << usage.ru_maxrss << " KiB, " << before << " KiB before";
}
#endif

// Every way of the register update this build can take on the processor it runs on (the folding ones
// compiled by this build's compiler, for this system's calling convention) against the byte update.
TEST(UtilitiesCrc32OnTarget, EveryAvailableWayEqualsTheByteUpdate) {
  std::vector<Crc32Way> ways;
  for (const Crc32Way way : {Crc32Way::kTables, Crc32Way::kCarrylessMultiply, Crc32Way::kWideCarrylessMultiply}) {
    if (Crc32WayAvailable(way)) ways.push_back(way);
  }
  std::printf("register update ways on this processor: %zu of 3\n", ways.size());
  const std::string data = Pattern(1400);
  std::vector<size_t> offsets = {31, 63};
  for (size_t offset = 0; offset < 16; ++offset) offsets.push_back(offset);
  for (const size_t offset : offsets) {
    for (size_t length = 0; offset + length <= data.size(); ++length) {
      const uint32_t expected = Crc32Update(kCrc32Start, data.data() + offset, length);
      ASSERT_EQ(Crc32UpdateSliced(kCrc32Start, data.data() + offset, length), expected)
          << offset << " " << length;
      ASSERT_EQ(Crc32UpdateFast(kCrc32Start, data.data() + offset, length), expected)
          << offset << " " << length;
      for (const Crc32Way way : ways) {
        ASSERT_EQ(Crc32UpdateBy(way, kCrc32Start, data.data() + offset, length), expected)
            << static_cast<int>(way) << " " << offset << " " << length;
      }
    }
  }
}

// Sorting by sort keys must agree with the comparison it stands for, on lines where collation is subtle.
TEST(UtilitiesLineOrder, SortKeysOrderAsTheLocaleComparesLines) {
  const std::string a = ToNarrow(
      L"co-op\ncoop\nCo-Op\nabc\nABC \na\x01"
      L"b\nab\nелка\nёлка\nЕЛКА\nit's\nits\n10\n9\n-5\nабв\nx\ty\nx y\n\n\xA0\n");
  // With bytes of code page 1251 as they are, which are no UTF-8 on Linux.
  const std::string b = ToNarrow(L"coop\nits\nАБВ\nab\n9\nЁЛКА\nx  y\nABC\n\n\x01\n") +
                        "\xCF\xF0\n\xE8\xE2\nab\xCF\nAB\xCF\n\xCF\n";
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
  EXPECT_NE(LineSortKey("\xCF\xF0"), LineSortKey("\xE8\xE2"));
  EXPECT_EQ(LineSortKey("A\xCF\xF0"), LineSortKey("a\xCF\xF0"));
}

// The keys made into blocks are the keys of the lines one by one.
TEST(UtilitiesLineOrder, KeysInBlocksAreEachLinesKey) {
  const std::string text = ToNarrow(L"co-op\r\n\r\nHello\nёлка\rЁЛКА привет\n\x01\n\xA0\nit's\n" +
                                    std::wstring(5000, L'й') + L"\n" + std::wstring(3000, L'-') + L"\nlast");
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

// Set by scripts/as-unprivileged.sh, which runs a case without root's privileges.
bool RunWithoutPrivileges() {
  const char* unprivileged = std::getenv("V8UZI_UNPRIVILEGED");
  return unprivileged != nullptr && std::string(unprivileged) == "1";
}

TEST_F(UtilitiesFiles, FileCRC32CannotOpenAReadOnlyFileButTheOthersCan) {
  const std::wstring path = dir_.Write(L"readonly.txt", "123456789");
  ASSERT_TRUE(SetReadOnly(path, true));
  if (MayWrite(path)) {
    SetReadOnly(path, false);
    // Root (and Wine run by root) writes any file; CTest runs this case through scripts/as-unprivileged.sh.
    ASSERT_FALSE(RunWithoutPrivileges()) << "runs without privileges, yet may write a read-only file";
    GTEST_SKIP() << "this process may write a read-only file (run by root): run it through "
                    "scripts/as-unprivileged.sh";
  }
  EXPECT_EQ(Text(L"FileCRC32", path), L"");
  EXPECT_EQ(Text(L"FileMD5", path), L"25F9E794323B453885F5181F1B624D0B");
  EXPECT_EQ(Text(L"ReadTextFile", path), L"123456789");
  EXPECT_EQ(Compare(path, path).text, L"");
  EXPECT_NE(Text(L"FileCreateDate", path), L"");
  SetReadOnly(path, false);
}

// A file that passes the existence test but that no method may open (held open with no sharing on
// Windows, without any permission on Linux): its date, and no checksum, text or difference.
TEST_F(UtilitiesFiles, AFileThatNoneMayOpenHasOnlyItsDate) {
  const std::wstring path = dir_.Write(L"closed.txt", "123456789");
  const std::wstring other = dir_.Write(L"other.txt", "x\r\n");
  SetLastWrite(path, Local(2014, 12, 21, 11, 7, 42));
  NoOtherOpening lock(path);
  ASSERT_TRUE(lock.Holds());
  if (lock.OthersMayRead()) {
    ASSERT_FALSE(RunWithoutPrivileges())
        << "runs without privileges, yet may read a file without permissions";
    GTEST_SKIP() << "this process reads files without permissions (run by root): run it through "
                    "scripts/as-unprivileged.sh";
  }
  EXPECT_EQ(Text(L"FileCreateDate", path), L"21.12.2014 11:07:42");
  EXPECT_EQ(Text(L"FileCRC32", path), L"");
  EXPECT_EQ(Text(L"FileMD5", path), L"");
  EXPECT_EQ(Text(L"ReadTextFile", path), L"");
  for (const auto& r : {Compare(path, other), Compare(other, path), Compare(path, path)}) {
    EXPECT_EQ(r.tag, v8abi::VTYPE_BOOL) << host::Utf8(r.Describe());
    EXPECT_FALSE(r.boolean);
  }
}

#if defined(_WIN32)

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

#else

// No opening on Linux keeps another from a file: a reader, a writer and both at once leave every method
// its full result.
TEST_F(UtilitiesFiles, AFileOpenElsewhereIsReadByEveryMethod) {
  const std::wstring path = dir_.Write(L"busy.txt", "123456789");
  const std::string name = Narrow(path);
  for (const int access : {O_RDONLY, O_WRONLY, O_RDWR}) {
    SCOPED_TRACE(access);
    const int other = open(name.c_str(), access | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_EQ(Text(L"FileCRC32", path), L"CBF43926");
    EXPECT_EQ(Text(L"FileMD5", path), L"25F9E794323B453885F5181F1B624D0B");
    EXPECT_EQ(Text(L"ReadTextFile", path), L"123456789");
    EXPECT_EQ(Compare(path, dir_.Write(L"other.txt", "x")).text, L"123456789\r\nx\r\n");
    EXPECT_NE(Text(L"FileCreateDate", path), L"");
    close(other);
  }
}

// Only regular files are files: a pipe would keep a reader waiting for a writer, and a device may never
// end. Links count as what they lead to.
TEST_F(UtilitiesFiles, PipesAreNoFilesAndLinksAreWhatTheyLeadTo) {
  const std::wstring other = dir_.Write(L"other.txt", "x\r\n");
  const std::wstring pipe = dir_.File(L"pipe");
  ASSERT_EQ(mkfifo(Narrow(pipe).c_str(), 0644), 0);
  ExpectMissingForAll(pipe, other);
  ExpectMissingForAll(L"/dev/zero", other);

  const std::wstring target = dir_.Write(L"target.txt", "123456789");
  const std::wstring link = dir_.File(L"link.txt");
  ASSERT_EQ(symlink(Narrow(target).c_str(), Narrow(link).c_str()), 0);
  EXPECT_EQ(Text(L"FileCRC32", link), L"CBF43926");
  EXPECT_EQ(Text(L"ReadTextFile", link), L"123456789");
  const std::wstring dangling = dir_.File(L"dangling.txt");
  ASSERT_EQ(symlink(Narrow(dir_.File(L"nowhere")).c_str(), Narrow(dangling).c_str()), 0);
  ExpectMissingForAll(dangling, other);
  const std::wstring folderLink = dir_.File(L"folder-link");
  ASSERT_EQ(symlink(Narrow(dir_.Path()).c_str(), Narrow(folderLink).c_str()), 0);
  ExpectMissingForAll(folderLink, other);
}

// The kernel's files pass for regular files but are made up as they are read, at sizes of 0 or 4096
// whatever they yield (the page map yields 8 bytes for every page of the address space): no method reads
// them as a file.
TEST_F(UtilitiesFiles, TheKernelsMadeUpFilesAreNotRead) {
  const std::wstring other = dir_.Write(L"other.txt", "x\r\n");
  int present = 0;
  for (const wchar_t* name : {L"/proc/self/pagemap", L"/proc/self/status", L"/proc/cpuinfo",
                              L"/sys/devices/system/cpu/online"}) {
    SCOPED_TRACE(host::Utf8(name));
    if (access(Narrow(name).c_str(), R_OK) != 0) continue;  // a system without it
    ++present;
    for (const wchar_t* method : {L"FileCRC32", L"FileMD5", L"ReadTextFile"}) {
      EXPECT_EQ(Text(method, name), L"") << host::Utf8(method);
    }
    EXPECT_FALSE(Compare(name, other).boolean);
  }
  EXPECT_GE(present, 2);
}

#endif

TEST_F(UtilitiesFiles, EveryMethodClosesWhatItOpened) {
  const std::wstring other = dir_.Write(L"other.txt", "x");
  for (const wchar_t* method : kTextMethods) {
    const std::wstring path = dir_.Write(L"closed.txt", "a\r\n");
    Text(method, path);
    EXPECT_TRUE(RemoveUnlessOpen(path)) << method << " left the file open";
  }
  const std::wstring path = dir_.Write(L"closed.txt", "a\r\n");
  Compare(path, other);
  EXPECT_TRUE(RemoveUnlessOpen(path)) << "CompareTextFiles left the file open";
  EXPECT_TRUE(RemoveUnlessOpen(other)) << "CompareTextFiles left the file open";
}

TEST_F(UtilitiesFiles, NamesAreConvertedToTheAnsiCodePage) {
  const std::wstring path = dir_.Write(L"Проверка.txt", "123456789");
  EXPECT_EQ(Text(L"FileCRC32", path), L"CBF43926");
  EXPECT_EQ(Text(L"ReadTextFile", path), L"123456789");
}

// A name with letters that code page 1251 lacks. Windows makes them "?", which turns the name into a
// search pattern: its first match (the file itself, alone in its folder) passes the existence test, yet
// nothing opens it. UTF-8 spells every name on Linux, so there the file is found and read.
TEST_F(UtilitiesFiles, ANameOutsideTheCodePage) {
  const std::wstring path = dir_.Write(L"\u4E2D\u6587.txt", "123456789");
  SetLastWrite(path, Local(2014, 12, 21, 11, 7, 42));
#if defined(_WIN32)
  const std::wstring crc = L"", text = L"";
#else
  const std::wstring crc = L"CBF43926", text = L"123456789";
#endif
  EXPECT_EQ(Text(L"FileCreateDate", path), L"21.12.2014 11:07:42");
  EXPECT_EQ(Text(L"FileCRC32", path), crc);
  EXPECT_EQ(Text(L"ReadTextFile", path), text);
}

// File contents are text in the system's own encoding: code page 1251 on Russian Windows, UTF-8 on Linux,
// where bytes that are no UTF-8 read as U+FFFD; a file in the other encoding reads as the letters its
// bytes are in this one.
TEST_F(UtilitiesFiles, ContentsAreTextInTheSystemsEncoding) {
  const std::string cp1251 = "\xCF\xF0\xE8\r\n";            // При in 1251
  const std::string utf8 = "\xD0\x9F\xD1\x80\xD0\xB8\r\n";  // При in UTF-8
#if defined(_WIN32)
  const std::wstring fromCp1251 = L"При", fromUtf8 = L"РџСЂРё";
#else
  const std::wstring fromCp1251 = L"\uFFFD\uFFFD\uFFFD", fromUtf8 = L"При";
#endif
  EXPECT_EQ(Text(L"ReadTextFile", dir_.Write(L"cp1251.txt", cp1251)), fromCp1251);
  EXPECT_EQ(Text(L"ReadTextFile", dir_.Write(L"utf8.txt", utf8)), fromUtf8);
  // The same letters in the two encodings are different lines.
  EXPECT_EQ(Compare(dir_.File(L"cp1251.txt"), dir_.File(L"utf8.txt")).text,
            fromCp1251 + L"\r\n" + fromUtf8 + L"\r\n");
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

// Patterns that find the file or not. The search lists "." first, a folder, so "*" finds no file.
TEST_F(UtilitiesFiles, PatternsFindWhatADirectorySearchFinds) {
  const std::wstring path = dir_.Write(L"only.txt", "123456789");
  SetLastWrite(path, Local(2014, 12, 21, 11, 7, 42));
  const struct {
    const wchar_t* pattern;
    bool found;
  } cases[] = {
    {L"*.txt", true},
    {L"o*", true},
    {L"?nly.txt", true},
    {L"only.t?t", true},
    {L"*n*", true},
    {L"o*x*t", true},
    {L"*.tx", false},
    {L"?only.txt", false},
    {L"*", false},
    {L"*.none", false},
    {L"only.txt.*", true},  // stars and dots at the end may stand for nothing
    {L"*.txt.", true},
    {L"only.txt?", false},  // a question mark may not
#if defined(_WIN32)
    {L"ONLY.T?T", true},  // names are found whatever their case
#else
    {L"ONLY.T?T", false},  // case counts in names
    {L"*.TXT", false},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(host::Utf8(c.pattern));
    EXPECT_EQ(Text(L"FileCreateDate", dir_.File(c.pattern)), c.found ? L"21.12.2014 11:07:42" : L"");
    EXPECT_EQ(Text(L"FileCRC32", dir_.File(c.pattern)), L"");
  }
  // A name without an extension, alone in a folder of its own.
  testing_support::TempDir bare;
  SetLastWrite(bare.Write(L"noext", "a"), Local(2001, 2, 3, 4, 5, 6));
  const struct {
    const wchar_t* pattern;
    bool found;
  } bareCases[] = {{L"noext.*", true},  {L"n*.", true},    {L"n*.*", true}, {L"noe*", true},
                   {L"noext.?", false}, {L"n*.?*", false}, {L"*x", false}};
  for (const auto& c : bareCases) {
    SCOPED_TRACE(host::Utf8(c.pattern));
    EXPECT_EQ(Text(L"FileCreateDate", bare.File(c.pattern)), c.found ? L"03.02.2001 04:05:06" : L"");
  }
}

#if !defined(_WIN32)
// Whatever locale the environment names, its own pictures as strftime applies them (CTest runs this
// under C.UTF-8 as well as ru_RU.UTF-8).
TEST_F(UtilitiesFiles, FileCreateDateWritesTheLocalesPictures) {
  auto formatted = [](nl_item picture, const LocalTime& l) {
    std::tm t{};
    t.tm_year = l.year - 1900;
    t.tm_mon = l.month - 1;
    t.tm_mday = l.day;
    t.tm_hour = l.hour;
    t.tm_min = l.minute;
    t.tm_sec = l.second;
    t.tm_isdst = -1;
    std::mktime(&t);
    char text[256];
    const size_t n = strftime_l(text, sizeof text, nl_langinfo_l(picture, TestLocale()), &t, TestLocale());
    return FromNarrow(std::string(text, n));
  };
  const LocalTime times[] = {Local(2014, 12, 21, 11, 7, 42), Local(2001, 2, 3, 4, 5, 6),
                             Local(1980, 1, 1, 0, 0, 0), Local(2107, 12, 31, 23, 59, 58),
                             Local(2024, 7, 9, 0, 0, 2)};
  const std::wstring path = dir_.Write(L"dated.txt", "a");
  for (const LocalTime& t : times) {
    SCOPED_TRACE(t.year);
    SetLastWrite(path, t);
    const bool midnight = t.hour == 0 && t.minute == 0 && t.second == 0;
    const std::wstring expected = formatted(D_FMT, t) + (midnight ? L"" : L" " + formatted(T_FMT, t));
    EXPECT_EQ(Text(L"FileCreateDate", path), expected);
  }
}
#endif

// 4 GiB of zeros (a sparse file) followed by "abc": past every 32-bit size and offset.
TEST_F(UtilitiesFiles, ChecksumsOfAFileOver4GiB) {
  const std::wstring path = dir_.File(L"big.bin");
  {
    NewFile file(path);
    ASSERT_TRUE(file.IsOpen());
    ASSERT_TRUE(file.MoveTo(uint64_t{4} << 30));
    ASSERT_TRUE(file.Append("abc", 3));
  }

  EXPECT_EQ(Text(L"FileCRC32", path), L"EB2147CC");
  EXPECT_EQ(Text(L"FileMD5", path), L"59EB8CC802C86D3EDA7E0D1912F6A9C3");
}

// Past the most a host text can hold the file is not read at all: a sparse file of that size and one
// byte, whose text would be "abc", and two files that together pass it.
TEST_F(UtilitiesFiles, TextFilesPastTheLargestHostTextAreAnsweredUnread) {
  const uint64_t kLargest = 2147483645;
  const auto sparse = [this](const wchar_t* name, uint64_t size) {
    const std::wstring path = dir_.File(name);
    NewFile file(path);
    EXPECT_TRUE(file.IsOpen() && file.Append("abc\r\n", 5) && file.MoveTo(size - 1) && file.Append("x", 1));
    return path;
  };
  const std::wstring atMost = sparse(L"small.txt", 1u << 20);
  const std::wstring over = sparse(L"over.txt", kLargest + 1);
  const std::wstring half = sparse(L"half.txt", kLargest / 2 + 1);
  EXPECT_EQ(Text(L"ReadTextFile", atMost), L"abc");
  EXPECT_EQ(Text(L"ReadTextFile", over), L"");
  const host::Result same = Compare(atMost, atMost);
  EXPECT_EQ(same.tag, v8abi::VTYPE_PWSTR);
  EXPECT_EQ(same.text, L"");
  for (const auto& [a, b] : {std::make_pair(over, atMost), std::make_pair(atMost, over), std::make_pair(half, half)}) {
    const host::Result r = Compare(a, b);
    EXPECT_EQ(r.tag, v8abi::VTYPE_BOOL) << host::Utf8(r.Describe());
    EXPECT_FALSE(r.boolean);
  }
}

}  // namespace
