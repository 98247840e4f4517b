#include "watchers/linux/InotifyAccess.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace watchers {

static_assert(inotify::kModify == IN_MODIFY && inotify::kAttrib == IN_ATTRIB &&
              inotify::kMovedFrom == IN_MOVED_FROM && inotify::kMovedTo == IN_MOVED_TO &&
              inotify::kCreate == IN_CREATE && inotify::kDelete == IN_DELETE &&
              inotify::kDeleteSelf == IN_DELETE_SELF && inotify::kMoveSelf == IN_MOVE_SELF &&
              inotify::kUnmount == IN_UNMOUNT && inotify::kQueueOverflow == IN_Q_OVERFLOW &&
              inotify::kIgnored == IN_IGNORED && inotify::kOnlyDir == IN_ONLYDIR &&
              inotify::kDontFollow == IN_DONT_FOLLOW && inotify::kExcludeUnlinked == IN_EXCL_UNLINK &&
              inotify::kIsDir == IN_ISDIR);
static_assert(kInotifyHeaderSize == sizeof(inotify_event));
static_assert(kFileTypeMask == S_IFMT && kDirectoryType == S_IFDIR && kRegularType == S_IFREG);

InotifyAccess::InotifyAccess(int notify, int directory, const std::string& directoryPath)
    : notify_(notify), directory_(directory) {
  // Without /proc the watches fall back on the path, which serves as long as nobody moves the directory.
  const std::string byDescriptor = "/proc/self/fd/" + std::to_string(directory);
  struct stat viaProc {};
  struct stat viaDescriptor {};
  const bool same = stat(byDescriptor.c_str(), &viaProc) == 0 && fstat(directory, &viaDescriptor) == 0 &&
                    viaProc.st_dev == viaDescriptor.st_dev && viaProc.st_ino == viaDescriptor.st_ino;
  root_ = same ? byDescriptor : directoryPath;
}

std::string InotifyAccess::PathOf(const std::string& relative) const {
  if (relative.empty()) return root_;
  return root_ + "/" + relative;
}

WatchResult InotifyAccess::AddWatch(const std::string& relative, int32_t& wd) {
  const uint32_t mask = kWatchedEvents | (relative.empty() ? 0 : IN_DONT_FOLLOW);
  wd = inotify_add_watch(notify_, PathOf(relative).c_str(), mask);
  if (wd >= 0) return WatchResult::Watching;
  switch (errno) {
    case ENOSPC:
    case ENOMEM:
      return WatchResult::Exhausted;
    case ENOENT:
    case ENOTDIR:
      return WatchResult::Gone;
    default:
      return WatchResult::Refused;
  }
}

void InotifyAccess::RemoveWatch(int32_t wd) { inotify_rm_watch(notify_, wd); }

bool InotifyAccess::List(const std::string& relative, std::vector<DirectoryEntry>& entries, bool states) {
  const int fd = relative.empty()
                     ? openat(directory_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                     : openat(directory_, relative.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) {
    close(fd);
    return false;
  }
  while (const dirent* entry = readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    // The entry's type is in the listing itself, where the file system gives it.
    if (!states && entry->d_type != DT_UNKNOWN) {
      entries.push_back({entry->d_name, {entry->d_type == DT_DIR ? kDirectoryType : kRegularType, 0}});
      continue;
    }
    struct stat st {};
    if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    entries.push_back(
        {entry->d_name, {static_cast<uint32_t>(st.st_mode), static_cast<uint64_t>(st.st_size)}});
  }
  closedir(listing);  // closes fd
  return true;
}

bool InotifyAccess::Info(const std::string& relative, EntryInfo& info) {
  struct stat st {};
  if (fstatat(directory_, relative.empty() ? "." : relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  info = {static_cast<uint32_t>(st.st_mode), static_cast<uint64_t>(st.st_size)};
  return true;
}

}  // namespace watchers
