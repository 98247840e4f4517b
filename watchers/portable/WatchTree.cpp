#include "watchers/portable/WatchTree.h"

#include <deque>

#include "watchers/portable/ChangeRecords.h"

namespace watchers {

namespace {

std::string Join(const std::string& directory, const std::string& name) {
  return directory.empty() ? name : directory + "/" + name;
}

PathChange Lost() { return PathChange{0, std::string()}; }

bool IsDirectory(const EntryInfo& info) { return (info.mode & kFileTypeMask) == kDirectoryType; }

}  // namespace

bool WatchTree::Start(std::vector<PathChange>& out) {
  WatchDirectories(std::string(), false, out);
  const auto root = watchOf_.find(std::string());
  if (root == watchOf_.end()) return false;
  rootWatch_ = root->second;
  return true;
}

// Breadth first, each directory's watch before its listing, so that nothing made in it in between is
// missed; a listing that reports shows a directory's entries before those of its subdirectories.
void WatchTree::WatchDirectories(const std::string& top, bool report, std::vector<PathChange>& out) {
  bool lostReported = false;
  std::deque<std::string> todo{top};
  std::vector<DirectoryEntry> entries;
  while (!todo.empty()) {
    const std::string directory = std::move(todo.front());
    todo.pop_front();
    int32_t wd = -1;
    const WatchResult result = access_.AddWatch(directory, wd);
    if (result == WatchResult::Exhausted && !lostReported) {
      out.push_back(Lost());
      lostReported = true;
    }
    if (result != WatchResult::Watching) continue;
    Map(wd, directory);
    entries.clear();
    if (!access_.List(directory, entries)) continue;
    for (const DirectoryEntry& entry : entries) {
      const std::string path = Join(directory, entry.name);
      SetReadOnly(wd, entry.name, IsReadOnly(entry.info.mode));
      if (report) {
        out.push_back({kActionAdded, path});
        if ((entry.info.mode & kFileTypeMask) == kRegularType && entry.info.size > 0) {
          out.push_back({kActionModified, path});
        }
        listed_[wd].names.insert(entry.name);
      }
      if (IsDirectory(entry.info)) todo.push_back(path);
    }
  }
}

void WatchTree::Map(int32_t wd, const std::string& path) {
  const auto old = directoryOf_.find(wd);
  if (old != directoryOf_.end() && old->second != path) watchOf_.erase(old->second);
  const auto previous = watchOf_.find(path);
  if (previous != watchOf_.end() && previous->second != wd) directoryOf_.erase(previous->second);
  directoryOf_[wd] = path;
  watchOf_[path] = wd;
}

// The watched directories at `path` and below it ("a" and "a/b", not "ab").
std::vector<std::pair<std::string, int32_t>> WatchTree::Subtree(const std::string& path) const {
  std::vector<std::pair<std::string, int32_t>> found;
  const auto self = watchOf_.find(path);
  if (self != watchOf_.end()) found.emplace_back(*self);
  const std::string below = path + "/";
  for (auto it = watchOf_.lower_bound(below);
       it != watchOf_.end() && it->first.compare(0, below.size(), below) == 0; ++it) {
    found.emplace_back(*it);
  }
  return found;
}

void WatchTree::ForgetSubtree(const std::string& path, bool removeWatches) {
  for (const auto& [directory, wd] : Subtree(path)) {
    if (removeWatches) access_.RemoveWatch(wd);
    directoryOf_.erase(wd);
    watchOf_.erase(directory);
    ForgetEntries(wd);
  }
}

void WatchTree::MoveSubtree(const std::string& from, const std::string& to) {
  const std::vector<std::pair<std::string, int32_t>> moved = Subtree(from);
  ForgetSubtree(to, true);  // a directory that the move replaced
  for (const auto& [directory, wd] : moved) watchOf_.erase(directory);
  for (const auto& [directory, wd] : moved) {
    const std::string renamed = to + directory.substr(from.size());
    directoryOf_[wd] = renamed;
    watchOf_[renamed] = wd;
  }
}

// After lost records nothing that they would have told is known: the watches and attributes are taken
// afresh from the tree, and watches of directories no longer in it are dropped.
void WatchTree::Resync(std::vector<PathChange>& out) {
  const std::map<int32_t, std::string> before = directoryOf_;
  directoryOf_.clear();
  watchOf_.clear();
  listed_.clear();
  readOnly_.clear();
  WatchDirectories(std::string(), false, out);
  const auto root = watchOf_.find(std::string());
  if (root == watchOf_.end() || root->second != rootWatch_) rootGone_ = true;
  for (const auto& [wd, directory] : before) {
    if (directoryOf_.count(wd) == 0) access_.RemoveWatch(wd);
  }
}

void WatchTree::Take(const InotifyRecord& record, std::vector<PathChange>& out) {
  const uint32_t mask = record.mask;
  if ((mask & inotify::kQueueOverflow) != 0) {
    FlushPendingMove(out);
    out.push_back(Lost());
    Resync(out);
    return;
  }
  if (pending_ && !((mask & inotify::kMovedTo) != 0 && record.cookie == pending_->cookie))
    FlushPendingMove(out);
  const auto directory = directoryOf_.find(record.wd);
  if (directory == directoryOf_.end()) {
    FlushPendingMove(out);  // the other half of a move went to a directory no longer watched
    return;
  }
  if (record.name.empty()) {
    SelfEvent(record);
    return;
  }
  const int32_t wd = record.wd;
  const std::string& name = record.name;
  const std::string path = Join(directory->second, name);
  const bool isDirectory = (mask & inotify::kIsDir) != 0;
  if ((mask & inotify::kCreate) != 0) {
    Added(wd, name, path, isDirectory, true, out);
  } else if ((mask & inotify::kMovedFrom) != 0) {
    TakeListed(wd, name);
    pending_ = Move{wd, record.cookie, name, path, isDirectory};
  } else if ((mask & inotify::kMovedTo) != 0) {
    if (pending_) {
      const Move from = *pending_;
      pending_.reset();
      Moved(from, wd, name, path, out);
    } else {
      Added(wd, name, path, isDirectory, false, out);
    }
  } else if ((mask & inotify::kDelete) != 0) {
    TakeListed(wd, name);
    out.push_back({kActionRemoved, path});
    readOnly_.erase({wd, name});
    if (isDirectory) ForgetSubtree(path, false);  // its watches went with it
  } else if ((mask & inotify::kModify) != 0) {
    if (!isDirectory) out.push_back({kActionModified, path});
  } else if ((mask & inotify::kAttrib) != 0) {
    AttributesChanged(wd, name, path, out);
  }
}

void WatchTree::SelfEvent(const InotifyRecord& record) {
  const uint32_t ends = inotify::kDeleteSelf | inotify::kIgnored | inotify::kUnmount;
  if (record.wd == rootWatch_) {
    if ((record.mask & ends) != 0) rootGone_ = true;
    return;
  }
  if ((record.mask & inotify::kIgnored) == 0) return;
  const auto directory = directoryOf_.find(record.wd);
  const auto path = watchOf_.find(directory->second);
  if (path != watchOf_.end() && path->second == record.wd) watchOf_.erase(path);
  directoryOf_.erase(directory);
  ForgetEntries(record.wd);
}

void WatchTree::Added(int32_t wd, const std::string& name, const std::string& path, bool directory, bool made,
                      std::vector<PathChange>& out) {
  if (TakeListed(wd, name)) return;  // the listing of its new directory has reported it
  out.push_back({kActionAdded, path});
  EntryInfo info;
  if (access_.Info(path, info)) SetReadOnly(wd, name, IsReadOnly(info.mode));
  // What a directory made here holds was made after it; one moved in brings its entries along.
  if (directory) WatchDirectories(path, made, out);
}

void WatchTree::Moved(const Move& from, int32_t wd, const std::string& name, const std::string& path,
                      std::vector<PathChange>& out) {
  if (from.wd == wd) {
    out.push_back({kActionRenamedOldName, from.path});
    out.push_back({kActionRenamedNewName, path});
  } else {
    out.push_back({kActionRemoved, from.path});
    out.push_back({kActionAdded, path});
  }
  TakeListed(wd, name);
  const bool readOnly = readOnly_.erase({from.wd, from.name}) > 0;
  SetReadOnly(wd, name, readOnly);
  if (!from.directory) return;
  if (watchOf_.count(from.path) != 0) {
    MoveSubtree(from.path, path);
  } else {
    WatchDirectories(path, false, out);  // a directory that was not watched is from now on
  }
}

void WatchTree::AttributesChanged(int32_t wd, const std::string& name, const std::string& path,
                                  std::vector<PathChange>& out) {
  EntryInfo info;
  if (!access_.Info(path, info)) return;
  const bool readOnly = IsReadOnly(info.mode);
  if (readOnly == (readOnly_.count({wd, name}) != 0)) return;  // times, owners or other permissions
  SetReadOnly(wd, name, readOnly);
  out.push_back({kActionModified, path});
}

void WatchTree::FlushPendingMove(std::vector<PathChange>& out) {
  if (!pending_) return;
  const Move from = *pending_;
  pending_.reset();
  out.push_back({kActionRemoved, from.path});
  readOnly_.erase({from.wd, from.name});
  if (from.directory) ForgetSubtree(from.path, true);  // it lives on outside the tree
}

void WatchTree::Drained() {
  // A record of an entry that a listing saw is in the queue by the time the listing ends; one more
  // empty read leaves room for a record queued just after its entry became visible.
  for (auto it = listed_.begin(); it != listed_.end();) {
    it = ++it->second.drains >= 2 ? listed_.erase(it) : std::next(it);
  }
}

std::vector<std::string> WatchTree::WatchedDirectories() const {
  std::vector<std::string> directories;
  for (const auto& entry : watchOf_) directories.push_back(entry.first);
  return directories;
}

bool WatchTree::TakeListed(int32_t wd, const std::string& name) {
  const auto listed = listed_.find(wd);
  return listed != listed_.end() && listed->second.names.erase(name) > 0;
}

void WatchTree::SetReadOnly(int32_t wd, const std::string& name, bool readOnly) {
  if (readOnly) {
    readOnly_.insert({wd, name});
  } else {
    readOnly_.erase({wd, name});
  }
}

void WatchTree::ForgetEntries(int32_t wd) {
  listed_.erase(wd);
  auto it = readOnly_.lower_bound({wd, std::string()});
  while (it != readOnly_.end() && it->first == wd) it = readOnly_.erase(it);
}

}  // namespace watchers
