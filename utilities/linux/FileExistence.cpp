// The file system on Linux. File names are UTF-8 and case counts, as the file system has it. A name whose
// last part holds "*" or "?" is a search of its directory: "." and ".." first, as Windows lists them,
// then the entries in the directory's own order. Only regular files (links followed) count as files:
// a device, a pipe or a socket would block or never end a read. There are no sharing modes on Linux, so
// no opening keeps another from reading or writing.
#include "utilities/FileExistence.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <initializer_list>

#include "binding/portable/HostText.h"
#include "utilities/portable/NamePattern.h"
#include "utilities/portable/PackedFileDate.h"

namespace {

class Directory {
 public:
  explicit Directory(const std::string& path) : dir_(opendir(path.c_str())) {}
  ~Directory() {
    if (dir_ != nullptr) closedir(dir_);
  }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  DIR* Get() const { return dir_; }

 private:
  DIR* dir_;
};

// The path of the first entry that the name's last part matches; the name itself when it has no
// wildcards; nothing when no entry matches.
std::optional<std::string> FirstMatch(const std::string& name) {
  const size_t slash = name.rfind('/');
  const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  const std::wstring pattern = WideFromUtf8(last);
  if (!HasWildcards(pattern)) return name;
  const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash == 0 ? 1 : slash);
  const std::string prefix = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  for (const char* own : {".", ".."}) {
    if (MatchesPattern(pattern, WideFromUtf8(own))) return prefix + own;
  }
  Directory dir(folder);
  if (dir.Get() == nullptr) return std::nullopt;
  while (const dirent* entry = readdir(dir.Get())) {
    const std::string entryName = entry->d_name;
    if (entryName == "." || entryName == "..") continue;
    if (MatchesPattern(pattern, WideFromUtf8(entryName))) return prefix + entryName;
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint32_t> ExistingFileDate(const std::string& name) {
  if (name.empty()) return std::nullopt;
  const std::optional<std::string> path = FirstMatch(name);
  struct stat info;
  if (!path || stat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // The last write is the last change of the contents. Its local time is taken, as Windows takes a file
  // time's, by the offset from UTC in force now (summer time or not), not by the one of its own date: so
  // one file shows one date on both systems.
  const std::time_t now = std::time(nullptr);
  std::tm current;
  if (localtime_r(&now, &current) == nullptr) return std::nullopt;
  const std::time_t local = info.st_mtime + current.tm_gmtoff;
  std::tm t;
  if (gmtime_r(&local, &t) == nullptr) return std::nullopt;
  return PackFileDate({t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec});
}

OpenedFile::OpenedFile(const std::string& name, FileOpening opening) {
  const int access = opening == FileOpening::kReadWriteWhileOthersDoAll ? O_RDWR : O_RDONLY;
  // Not blocking, so that a pipe put in the file's place since the existence test is refused, not waited on.
  const int fd = open(name.c_str(), access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return;
  }
  file_ = fd;
}

OpenedFile::~OpenedFile() {
  if (IsOpen()) close(static_cast<int>(file_));
}

std::optional<size_t> OpenedFile::Read(void* out, size_t room) {
  constexpr size_t kMostAtOnce = size_t{1} << 30;
  for (;;) {
    const ssize_t got = read(static_cast<int>(file_), out, room < kMostAtOnce ? room : kMostAtOnce);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return std::nullopt;
  }
}

std::optional<uint64_t> OpenedFile::Size() const {
  struct stat info;
  if (fstat(static_cast<int>(file_), &info) != 0 || info.st_size < 0) return std::nullopt;
  return static_cast<uint64_t>(info.st_size);
}
