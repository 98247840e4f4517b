// The watched tree's system side on Linux: an owner for file descriptors, and the inotify watches,
// listings and lstat of watchers/portable/WatchTree, all reached through a descriptor of the watched
// directory, so that they follow the directory itself (as a Windows directory handle does) if its path
// comes to name something else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "binding/linux/FileDescriptor.h"
#include "watchers/portable/WatchTree.h"

namespace watchers {

class InotifyAccess : public TreeAccess {
 public:
  // `directory`: open descriptor of the watched directory; `notify`: the inotify instance.
  InotifyAccess(int notify, int directory, const std::string& directoryPath);

  WatchResult AddWatch(const std::string& relative, int32_t& wd) override;
  void RemoveWatch(int32_t wd) override;
  bool List(const std::string& relative, std::vector<DirectoryEntry>& entries, bool states) override;
  bool Info(const std::string& relative, EntryInfo& info) override;

 private:
  std::string PathOf(const std::string& relative) const;

  int notify_;
  int directory_;
  std::string root_;  // a path that names the watched directory's descriptor, or its own path
};

}  // namespace watchers
