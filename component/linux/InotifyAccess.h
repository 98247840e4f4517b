// The watched tree's system side on Linux: an owner for file descriptors, and the inotify watches,
// listings and lstat of component/portable/WatchTree, all reached through a descriptor of the watched
// directory, so that they follow the directory itself (as a Windows directory handle does) if its path
// comes to name something else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "component/portable/WatchTree.h"

namespace watchers {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { Reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int Get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void Reset(int fd = -1);
  [[nodiscard]] int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

class InotifyAccess : public TreeAccess {
 public:
  // `directory`: open descriptor of the watched directory; `notify`: the inotify instance.
  InotifyAccess(int notify, int directory, const std::string& directoryPath);

  WatchResult AddWatch(const std::string& relative, int32_t& wd) override;
  void RemoveWatch(int32_t wd) override;
  bool List(const std::string& relative, std::vector<DirectoryEntry>& entries) override;
  bool Info(const std::string& relative, EntryInfo& info) override;

 private:
  std::string PathOf(const std::string& relative) const;

  int notify_;
  int directory_;
  std::string root_;  // a path that names the watched directory's descriptor, or its own path
};

}  // namespace watchers
