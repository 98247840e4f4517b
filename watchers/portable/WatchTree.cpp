#include "watchers/portable/WatchTree.h"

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
  WatchDirectories(std::string(), false, true, out);
  const auto root = watchOf_.find(std::string());
  if (root == watchOf_.end()) return false;
  rootWatch_ = root->second;
  return true;
}

// Breadth first, each directory's watch before its listing, so that nothing made in it in between is
// missed; a listing that reports shows a directory's entries before those of its subdirectories. Without
// `states` the entries' read-only states are left to be read later.
void WatchTree::WatchDirectories(const std::string& top, bool report, bool states,
                                 std::vector<PathChange>& out) {
  bool lostReported = false;
  std::deque<std::string> todo{top};
  std::vector<DirectoryEntry> entries;
  while (!todo.empty()) {
    const std::string directory = std::move(todo.front());
    todo.pop_front();
    int32_t wd = -1;
    const WatchResult result = access_.AddWatch(directory, wd);
    if (result == WatchResult::Refused) unwatched_.insert(directory);
    if ((result == WatchResult::Exhausted || result == WatchResult::Refused) && !lostReported) {
      out.push_back(Lost());
      lostReported = true;
    }
    if (result != WatchResult::Watching) continue;
    const auto known = directoryOf_.find(wd);
    // Listed already under this name, from a record that came earlier.
    if (report && known != directoryOf_.end() && known->second == directory) continue;
    Map(wd, directory);
    entries.clear();
    if (!access_.List(directory, entries, states || report)) continue;
    for (const DirectoryEntry& entry : entries) {
      const std::string path = Join(directory, entry.name);
      EntryListed(wd, entry.name, entry.info, states || report);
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

void WatchTree::EntryListed(int32_t wd, const std::string& name, const EntryInfo& info, bool states) {
  if (states) {
    SetReadOnly(wd, name, IsReadOnly(info.mode));
  } else {
    stale_.emplace_back(wd, name);
  }
}

void WatchTree::Map(int32_t wd, const std::string& path) {
  if (!rescan_.empty()) rescanSeen_.insert(wd);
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

// After lost records nothing that they would have told is known: every directory is listed again for
// the watches it lacks and the states its entries may have changed, a directory at a time, while records
// go on being read; watches that the walk does not come across are then dropped with their directories.
void WatchTree::StartRescan() {
  listed_.clear();
  rescanBefore_.clear();
  for (const auto& watched : directoryOf_) rescanBefore_.insert(watched.first);
  rescanSeen_.clear();
  rescan_.assign(1, std::string());
}

void WatchTree::RescanStep() {
  if (rescan_.empty()) return;
  const std::string directory = std::move(rescan_.front());
  rescan_.pop_front();
  int32_t wd = -1;
  const WatchResult result = access_.AddWatch(directory, wd);
  if (result == WatchResult::Refused) unwatched_.insert(directory);
  std::vector<DirectoryEntry> entries;
  if (result == WatchResult::Watching) {
    rescanSeen_.insert(wd);
    Map(wd, directory);
    if (access_.List(directory, entries, false)) {
      for (const DirectoryEntry& entry : entries) {
        EntryListed(wd, entry.name, entry.info, false);
        if (IsDirectory(entry.info)) rescan_.push_back(Join(directory, entry.name));
      }
    }
  }
  if (rescan_.empty()) EndRescan();
}

void WatchTree::EndRescan() {
  const auto root = watchOf_.find(std::string());
  if (root == watchOf_.end() || root->second != rootWatch_) rootGone_ = true;
  for (int32_t wd : rescanBefore_) {
    if (rescanSeen_.count(wd) != 0) continue;
    access_.RemoveWatch(wd);
    const auto directory = directoryOf_.find(wd);
    if (directory != directoryOf_.end()) {
      const auto path = watchOf_.find(directory->second);
      if (path != watchOf_.end() && path->second == wd) watchOf_.erase(path);
      directoryOf_.erase(directory);
    }
    ForgetEntries(wd);
  }
  rescanBefore_.clear();
  rescanSeen_.clear();
}

void WatchTree::ReadStates(size_t count) {
  while (count-- > 0 && !stale_.empty()) {
    const auto [wd, name] = std::move(stale_.front());
    stale_.pop_front();
    const auto directory = directoryOf_.find(wd);
    EntryInfo info;
    if (directory != directoryOf_.end() && access_.Info(Join(directory->second, name), info))
      SetReadOnly(wd, name, IsReadOnly(info.mode));
  }
}

// Forgets the refused directories at `path` and below it; true when there were any.
bool WatchTree::TakeUnwatched(const std::string& path) {
  bool found = false;
  for (auto it = unwatched_.lower_bound(path);
       it != unwatched_.end() && it->compare(0, path.size(), path) == 0;) {
    if (it->size() == path.size() || (*it)[path.size()] == '/') {
      it = unwatched_.erase(it);
      found = true;
    } else {
      ++it;  // "ab" beside "a"
    }
  }
  return found;
}

void WatchTree::Take(const InotifyRecord& record, std::vector<PathChange>& out) {
  const uint32_t mask = record.mask;
  if ((mask & inotify::kQueueOverflow) != 0) {
    FlushPendingMove(out);
    out.push_back(Lost());
    StartRescan();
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
    // Perhaps it (or one below) may be read now.
    if (isDirectory && TakeUnwatched(path)) WatchDirectories(path, false, false, out);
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
  if (!readOnly_.empty()) readOnly_.erase({wd, name});
  stale_.emplace_back(wd, name);
  // What a directory made here holds was made after it; one moved in brings its entries along.
  if (directory) WatchDirectories(path, made, false, out);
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
  stale_.emplace_back(wd, name);  // its state may not have been read yet
  if (!from.directory) return;
  const auto known = watchOf_.find(from.path);
  if (known == watchOf_.end()) {
    WatchDirectories(path, false, false, out);  // a directory that was not watched is from now on
    return;
  }
  // The watch under the old name may be that of a directory made there since, when the moved one's own
  // record came too late for its watch: the new name's watch tells.
  int32_t now = -1;
  if (access_.AddWatch(path, now) != WatchResult::Watching || now == known->second) {
    MoveSubtree(from.path, path);
    return;
  }
  const auto elsewhere = directoryOf_.find(now);
  if (elsewhere != directoryOf_.end()) {
    const std::string watchedAs = elsewhere->second;
    MoveSubtree(watchedAs, path);
    return;
  }
  out.push_back(Lost());  // what was made in it before its watch came is not known
  WatchDirectories(path, false, false, out);
}

void WatchTree::AttributesChanged(int32_t wd, const std::string& name, const std::string& path,
                                  std::vector<PathChange>& out) {
  // Read now: before, it was writable when made, or as last read.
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
