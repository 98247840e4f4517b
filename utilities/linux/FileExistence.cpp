// The file system on Linux. File names are UTF-8 and case counts, as the file system has it. A name whose
// last part holds "*" or "?" is a search of its directory: "." and ".." first, as Windows lists them,
// then the entries in the directory's own order. Only regular files (links followed) count as files:
// a device, a pipe or a socket would block or never end a read, and the files of the kernel's own file
// systems (proc, sys and the like) are made up as they are read, at a size that is not theirs. There are
// no sharing modes on Linux, so no opening keeps another from reading or writing: a change while a file
// is read shows in its size or its change time (kept to the nanosecond, though the clock behind it may
// tick more coarsely).
#include "utilities/FileExistence.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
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

// The last write of a regular file (links followed), in seconds since 1970. Where time_t has 32 bits the
// C library cannot tell a time past 2038 (it refuses the whole status), so the kernel is asked directly;
// a kernel too old for that call answers as the C library would.
std::optional<int64_t> RegularFileLastWrite(const std::string& path) {
#if defined(SYS_statx)
  if (sizeof(std::time_t) < sizeof(int64_t)) {
    struct statx x {};
    if (syscall(SYS_statx, AT_FDCWD, path.c_str(), 0, STATX_TYPE | STATX_MTIME, &x) == 0) {
      if (!S_ISREG(x.stx_mode)) return std::nullopt;
      return static_cast<int64_t>(x.stx_mtime.tv_sec);
    }
    if (errno != ENOSYS) return std::nullopt;
  }
#endif
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<int64_t>(info.st_mtime);
}

}  // namespace

std::optional<uint32_t> ExistingFileDate(const std::string& name) {
  if (name.empty()) return std::nullopt;
  const std::optional<std::string> path = FirstMatch(name);
  const std::optional<int64_t> lastWrite = path ? RegularFileLastWrite(*path) : std::nullopt;
  if (!lastWrite) return std::nullopt;
  // The last write is the last change of the contents. Its local time is taken, as Windows takes a file
  // time's, by the offset from UTC in force now (summer time or not), not by the one of its own date: so
  // one file shows one date on both systems.
  const std::time_t now = std::time(nullptr);
  std::tm current;
  if (localtime_r(&now, &current) == nullptr) return std::nullopt;
  return PackFileDate(FieldsOfSeconds(*lastWrite + current.tm_gmtoff));
}

namespace {

// The file systems whose files the kernel makes up when they are read.
bool IsMadeUpFileSystem(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return true;  // one that cannot be told is not trusted
  static constexpr unsigned long kMadeUp[] = {
      PROC_SUPER_MAGIC, SYSFS_MAGIC,        DEBUGFS_MAGIC,       TRACEFS_MAGIC, SECURITYFS_MAGIC,
      SELINUX_MAGIC,    SMACK_MAGIC,        CGROUP_SUPER_MAGIC,  CGROUP2_SUPER_MAGIC,
      PSTOREFS_MAGIC,   EFIVARFS_MAGIC,     BINFMTFS_MAGIC,      NSFS_MAGIC,    BPF_FS_MAGIC,
      0x62656570 /* configfs */,            0x65735543 /* fusectl */};
  const auto type = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFul;
  for (unsigned long made : kMadeUp) {
    if (type == made) return true;
  }
  return false;
}

}  // namespace

OpenedFile::OpenedFile(const std::string& name, FileOpening opening) {
  const int access = opening == FileOpening::kReadWriteWhileOthersDoAll ? O_RDWR : O_RDONLY;
  // Not blocking, so that a pipe put in the file's place since the existence test is refused, not waited on.
  const int fd = open(name.c_str(), access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return;
  file_ = fd;
  static_cast<void>(AcceptOpened());
}

bool OpenedFile::AcceptOpened() {
  const int fd = static_cast<int>(file_);
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || IsMadeUpFileSystem(fd)) {
    Close();
    return false;
  }
  const std::optional<Stamp> stamp = StampNow();
  if (!stamp) {
    Close();
    return false;
  }
  opened_ = *stamp;
  openedSize_ = stamp->size;
  if (openedSize_ == 0) {
    // A size of 0 that yields data is not the file's size.
    unsigned char probe;
    for (;;) {
      const ssize_t got = read(fd, &probe, 1);
      if (got == 0) break;
      if (got < 0 && errno == EINTR) continue;
      Close();
      return false;
    }
  }
  return true;
}

void OpenedFile::Close() {
  if (IsOpen()) close(static_cast<int>(file_));
  file_ = kNoFile;
}

OpenedFile::~OpenedFile() { Close(); }

// Each read says where it starts, so that reads of parts elsewhere do not move this one.
std::optional<size_t> OpenedFile::Read(void* out, size_t room) {
  const std::optional<size_t> got = ReadAt(done_, out, room);
  if (got) done_ += *got;
  return got;
}

bool OpenedFile::ReadsPartsAtOnce() { return true; }

std::optional<size_t> OpenedFile::ReadAt(uint64_t offset, void* out, size_t room) const {
  constexpr size_t kMostAtOnce = size_t{1} << 30;
  if (offset >= openedSize_) return size_t{0};
  const uint64_t left = openedSize_ - offset;
  size_t ask = room < kMostAtOnce ? room : kMostAtOnce;
  if (ask > left) ask = static_cast<size_t>(left);
  for (;;) {
    const ssize_t got = pread(static_cast<int>(file_), out, ask, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return std::nullopt;
  }
}

std::optional<OpenedFile::Stamp> OpenedFile::StampNow() const {
  struct stat info;
  if (fstat(static_cast<int>(file_), &info) != 0 || info.st_size < 0) return std::nullopt;
  Stamp stamp;
  stamp.size = static_cast<uint64_t>(info.st_size);
  stamp.changed = info.st_ctim.tv_sec;
  stamp.changedFraction = info.st_ctim.tv_nsec;
  stamp.written = info.st_mtim.tv_sec;
  stamp.writtenFraction = info.st_mtim.tv_nsec;
  return stamp;
}

