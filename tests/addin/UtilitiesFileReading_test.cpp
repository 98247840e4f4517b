// Files opened the way the file methods read them: only files with contents of their own open, no read
// goes past the size at the opening, and a file that changes meanwhile is told apart from one read whole.
// The checksums over such a file answer nothing when it changed.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"
#include "utilities/FileChecksums.h"
#include "utilities/FileExistence.h"
#include "utilities/TextFiles.h"
#include "utilities/portable/Crc32.h"
#include "utilities/portable/Md5.h"

namespace {

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(((i * 131) ^ (i >> 8)) & 0xFF);
  return bytes;
}

// ---- What the test does to a file behind the reader's back, each system its own way ----
#if defined(_WIN32)

std::string Narrow(const std::wstring& path) {
  const int n = WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(n > 0 ? n : 1), '\0');
  WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, &text[0], n, nullptr, nullptr);
  text.resize(text.size() - 1);
  return text;
}

// Opened beside the reader, as another program would: sharing everything.
template <class Act>
bool WithOtherHandle(const std::wstring& path, Act act) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  const bool ok = act(f);
  CloseHandle(f);
  return ok;
}

bool CutTo(const std::wstring& path, uint64_t size) {
  return WithOtherHandle(path, [size](HANDLE f) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    return SetFilePointerEx(f, at, nullptr, FILE_BEGIN) && SetEndOfFile(f);
  });
}

bool WriteAt(const std::wstring& path, uint64_t offset, const std::string& bytes) {
  return WithOtherHandle(path, [&](HANDLE f) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    DWORD written = 0;
    return SetFilePointerEx(f, at, nullptr, FILE_BEGIN) &&
           WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
  });
}

// The change the system would show: the last-write and change times, in units of 100 ns.
std::optional<std::pair<int64_t, int64_t>> ChangeTimes(const std::wstring& path) {
  std::optional<std::pair<int64_t, int64_t>> times;
  WithOtherHandle(path, [&times](HANDLE f) {
    FILE_BASIC_INFO info;
    if (!GetFileInformationByHandleEx(f, FileBasicInfo, &info, sizeof info)) return false;
    times = std::make_pair(info.LastWriteTime.QuadPart, info.ChangeTime.QuadPart);
    return true;
  });
  return times;
}

#else

std::string Narrow(const std::wstring& path) { return host::Utf8(path); }

bool CutTo(const std::wstring& path, uint64_t size) {
  return truncate(Narrow(path).c_str(), static_cast<off_t>(size)) == 0;
}

bool WriteAt(const std::wstring& path, uint64_t offset, const std::string& bytes) {
  const int fd = open(Narrow(path).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
                  static_cast<ssize_t>(bytes.size());
  close(fd);
  return ok;
}

std::optional<std::pair<int64_t, int64_t>> ChangeTimes(const std::wstring& path) {
  struct stat info;
  if (stat(Narrow(path).c_str(), &info) != 0) return std::nullopt;
  return std::make_pair(int64_t{info.st_ctim.tv_sec} * 1000000000 + info.st_ctim.tv_nsec,
                        int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec);
}

#endif

// Writes the same bytes over the start of the file until the system shows the change (its clock may tick
// more coarsely than it counts): the contents stay, the file has been written.
bool RewriteInPlace(const std::wstring& path, const std::string& bytes) {
  const auto before = ChangeTimes(path);
  if (!before) return false;
  for (int attempt = 0; attempt < 2000; ++attempt) {
    if (!WriteAt(path, 0, bytes.substr(0, 4096))) return false;
    if (ChangeTimes(path) != before) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Everything Read gives, in reads of `step` bytes, until it gives 0 or fails; `between` runs after the
// first read.
std::optional<std::string> ReadAll(OpenedFile& file, size_t step, const std::function<void()>& between) {
  std::string got;
  std::vector<char> buffer(step);
  bool first = true;
  for (;;) {
    const std::optional<size_t> n = file.Read(buffer.data(), buffer.size());
    if (!n) return std::nullopt;
    if (*n == 0) return got;
    got.append(buffer.data(), *n);
    if (first && between) between();
    first = false;
  }
}

class UtilitiesFileReading : public ::testing::Test {
 protected:
  testing_support::TempDir dir_;
};

// The size is the one at the opening whatever happens to the file; only a file read to that size and left
// as it was counts as read whole.
TEST_F(UtilitiesFileReading, OnlyAFileReadWholeAndLeftAsItWasCountsAsRead) {
  constexpr size_t kSize = 200000;
  const std::string bytes = Pattern(kSize);
  const struct {
    const char* what;
    std::function<bool(const std::wstring&)> before;  // after the opening, before any read
    std::function<bool(const std::wstring&)> between;  // after the first read
    size_t step;
    size_t expectRead;
    bool whole;
  } cases[] = {
      {"left alone, small reads", nullptr, nullptr, 65536, kSize, true},
      {"left alone, one large read", nullptr, nullptr, kSize * 2, kSize, true},
      {"grown before reading", [&](const std::wstring& p) { return WriteAt(p, kSize, "more"); }, nullptr, 65536,
       kSize, false},
      {"grown while read", nullptr, [&](const std::wstring& p) { return WriteAt(p, kSize, "more"); }, 65536, kSize,
       false},
      {"cut before reading", [](const std::wstring& p) { return CutTo(p, 1000); }, nullptr, 65536, 1000, false},
      {"cut while read", nullptr, [](const std::wstring& p) { return CutTo(p, 70000); }, 65536, 70000, false},
      {"cut to nothing while read", nullptr, [](const std::wstring& p) { return CutTo(p, 0); }, 4096, 4096, false},
      {"rewritten in place", [&](const std::wstring& p) { return RewriteInPlace(p, bytes); }, nullptr, 65536, kSize,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring path = dir_.Write(L"file.bin", bytes);
    OpenedFile file(Narrow(path), FileOpening::kReadWriteWhileOthersDoAll);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.OpenedSize(), kSize);
    if (c.before) {
      ASSERT_TRUE(c.before(path));
    }
    bool acted = true;
    const std::optional<std::string> got =
        ReadAll(file, c.step, [&] { acted = c.between ? c.between(path) : true; });
    ASSERT_TRUE(acted);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), c.expectRead);
    EXPECT_EQ(*got, bytes.substr(0, got->size()));
    EXPECT_EQ(file.WholeAndUnchanged(), c.whole);
  }
}

TEST_F(UtilitiesFileReading, AFileLeftPartlyUnreadIsNotReadWhole) {
  const std::wstring path = dir_.Write(L"file.bin", Pattern(10000));
  OpenedFile file(Narrow(path), FileOpening::kReadWhileOthersRead);
  ASSERT_TRUE(file.IsOpen());
  std::vector<char> buffer(4000);
  EXPECT_FALSE(file.WholeAndUnchanged());
  ASSERT_EQ(file.Read(buffer.data(), buffer.size()), size_t{4000});
  EXPECT_FALSE(file.WholeAndUnchanged());
  ASSERT_EQ(file.Read(buffer.data(), buffer.size()), size_t{4000});
  ASSERT_EQ(file.Read(buffer.data(), buffer.size()), size_t{2000});
  EXPECT_TRUE(file.WholeAndUnchanged());
  EXPECT_EQ(file.Read(buffer.data(), buffer.size()), size_t{0});
  EXPECT_TRUE(file.WholeAndUnchanged());
}

TEST_F(UtilitiesFileReading, AnEmptyFileIsReadWholeAtOnce) {
  const std::wstring path = dir_.Write(L"empty.bin", "");
  for (const FileOpening opening : {FileOpening::kReadWhileOthersRead, FileOpening::kReadWriteWhileOthersDoAll}) {
    OpenedFile file(Narrow(path), opening);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.OpenedSize(), 0u);
    char c;
    EXPECT_EQ(file.Read(&c, 1), size_t{0});
    EXPECT_TRUE(file.WholeAndUnchanged());
  }
}

// What is not a file with contents of its own does not open at all.
TEST_F(UtilitiesFileReading, OnlyFilesWithContentsOfTheirOwnOpen) {
  std::vector<std::string> refused = {Narrow(dir_.Path())};
#if defined(_WIN32)
  refused.push_back("NUL");
  refused.push_back("CON");
#else
  // The kernel's files: reported sizes of 0 or 4096, whatever they yield; one would yield 8 bytes for
  // every page of the address space.
  refused.insert(refused.end(), {"/proc/self/pagemap", "/proc/self/status", "/proc/self/maps", "/proc/cpuinfo",
                                 "/sys/devices/system/cpu/online", "/sys/kernel/mm/transparent_hugepage/enabled",
                                 "/dev/zero", "/dev/null"});
  const std::string pipe = Narrow(dir_.File(L"pipe"));
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  refused.push_back(pipe);
#endif
  int present = 0;
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
#if !defined(_WIN32)
    if (access(name.c_str(), F_OK) != 0) continue;  // a system without it
#endif
    ++present;
    for (const FileOpening opening : {FileOpening::kReadWhileOthersRead, FileOpening::kReadWriteWhileOthersDoAll}) {
      OpenedFile file(name, opening);
      EXPECT_FALSE(file.IsOpen());
      EXPECT_FALSE(file.WholeAndUnchanged());
    }
  }
  EXPECT_GE(present, 3);
}

// ---- The checksums over an opened file ----

struct ChecksumCase {
  const char* what;
  std::function<bool(const std::wstring&)> change;  // after the opening
  bool answered;
};

std::vector<ChecksumCase> ChangesAfterOpening(const std::string& bytes) {
  const uint64_t size = bytes.size();
  return {
      {"left alone", nullptr, true},
      {"grown", [size](const std::wstring& p) { return WriteAt(p, size, "more"); }, false},
      {"cut short early", [](const std::wstring& p) { return CutTo(p, 100000); }, false},
      {"cut short late", [size](const std::wstring& p) { return CutTo(p, size - 1000); }, false},
      {"cut to nothing", [](const std::wstring& p) { return CutTo(p, 0); }, false},
      {"rewritten in place", [bytes](const std::wstring& p) { return RewriteInPlace(p, bytes); }, false},
  };
}

// A small file, and one large enough to be read in parts at once.
TEST_F(UtilitiesFileReading, AChecksumOfAFileThatChangedIsNoAnswer) {
  for (const size_t size : {size_t{300000}, (size_t{16} << 20) + 4097}) {
    SCOPED_TRACE(size);
    const std::string bytes = Pattern(size);
    const uint32_t crc = Crc32Update(kCrc32Start, bytes.data(), bytes.size()) ^ kCrc32Start;
    Md5 md5;
    md5.Update(bytes.data(), bytes.size());
    const std::string md5Text = Md5Text(md5.Finish());
    for (const ChecksumCase& c : ChangesAfterOpening(bytes)) {
      SCOPED_TRACE(c.what);
      {
        const std::wstring path = dir_.Write(L"crc.bin", bytes);
        OpenedFile file(Narrow(path), FileOpening::kReadWriteWhileOthersDoAll);
        ASSERT_TRUE(file.IsOpen());
        if (c.change) {
          ASSERT_TRUE(c.change(path));
        }
        const std::optional<uint32_t> got = OpenedFileCrc32(file);
        EXPECT_EQ(got, c.answered ? std::optional<uint32_t>(crc) : std::nullopt);
      }
      {
        const std::wstring path = dir_.Write(L"md5.bin", bytes);
        OpenedFile file(Narrow(path), FileOpening::kReadWriteWhileOthersDoAll);
        ASSERT_TRUE(file.IsOpen());
        if (c.change) {
          ASSERT_TRUE(c.change(path));
        }
        EXPECT_EQ(OpenedFileMd5Hex(file), c.answered ? md5Text : std::string());
      }
    }
  }
}

// Sizes around the blocks and the halves: the checksum is the one of the bytes, whichever way it is read.
TEST_F(UtilitiesFileReading, ChecksumsOfEverySizeAreThoseOfTheBytes) {
  const size_t big = size_t{8} << 20;
  for (const size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, big - 1, big, big + 1,
                            big + 65536 * 3 + 17, 3 * big + 5}) {
    SCOPED_TRACE(size);
    const std::string bytes = Pattern(size);
    const std::wstring path = dir_.Write(L"sized.bin", bytes);
    OpenedFile file(Narrow(path), FileOpening::kReadWriteWhileOthersDoAll);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(OpenedFileCrc32(file), Crc32Update(kCrc32Start, bytes.data(), bytes.size()) ^ kCrc32Start);
  }
}

// Reads where they lie leave the running read where it stands and stop at the size at the opening.
TEST_F(UtilitiesFileReading, ReadsWhereTheyLieStopAtTheSizeAtTheOpening) {
  const std::string bytes = Pattern(100000);
  const std::wstring path = dir_.Write(L"file.bin", bytes);
  OpenedFile file(Narrow(path), FileOpening::kReadWriteWhileOthersDoAll);
  ASSERT_TRUE(file.IsOpen());
  ASSERT_TRUE(WriteAt(path, 100000, "grown"));
  std::vector<char> buffer(70000);
  const struct {
    uint64_t offset;
    size_t room;
    size_t expect;
  } cases[] = {{0, 10, 10}, {99990, 70000, 10}, {50000, 70000, 50000}, {100000, 10, 0}, {200000, 10, 0}, {5, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    const std::optional<size_t> got = file.ReadAt(c.offset, buffer.data(), c.room);
    ASSERT_EQ(got, c.expect);
    if (*got > 0) {
      EXPECT_EQ(std::string(buffer.data(), *got), bytes.substr(static_cast<size_t>(c.offset), *got));
    }
  }
  ASSERT_EQ(file.Read(buffer.data(), 4), size_t{4});  // the running read starts at the start still
  EXPECT_EQ(std::string(buffer.data(), 4), bytes.substr(0, 4));
  EXPECT_FALSE(file.Unchanged());
}

// ---- The text methods' reading: a file read whole and unchanged, or nothing ----
// A small file is read in one run; one of 9 MiB, where the system reads parts at once, by threads in parts.
TEST_F(UtilitiesFileReading, TextBytesOfAFileThatChangedAreNothing) {
  for (const size_t size : {size_t{300000}, (size_t{9} << 20) + 4097}) {
    const std::string bytes = Pattern(size);
    for (const ChecksumCase& c : ChangesAfterOpening(bytes)) {
      for (const bool roomToGrow : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(size) + " bytes" +
                     (roomToGrow ? ", room" : ""));
        const std::wstring path = dir_.Write(L"text.bin", bytes);
        // Opened so that others may write, which on Windows is the only way the file can change meanwhile.
        OpenedFile file(Narrow(path), FileOpening::kReadWriteWhileOthersDoAll);
        ASSERT_TRUE(file.IsOpen());
        if (c.change) {
          ASSERT_TRUE(c.change(path));
        }
        const std::optional<FileBytes> got = ReadFileBytes(file, roomToGrow);
        ASSERT_EQ(got.has_value(), c.answered);
        if (got) {
          EXPECT_TRUE(std::string(got->data.get(), got->size) == bytes);
          EXPECT_GE(got->capacity, got->size + 1 + (roomToGrow ? got->size / 8 : 0));
        }
      }
    }
  }
}

}  // namespace
