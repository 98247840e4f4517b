// A directory tree watched through inotify, which watches single directories: the watches follow the
// tree as directories appear, move and go, and the records of all of them become the changes that
// ReadDirectoryChangesW reports for a whole tree, with the same actions and relative names ("/" between
// the parts here):
//   - a name made or moved in from outside the tree is added; one deleted or moved out is removed;
//   - a rename within one directory is an old and a new name; a move between two directories of the tree
//     is a removal and an addition;
//   - a write is a modification (a change of size), and so is a change of the read-only attribute (no
//     write permission for anyone), but not one of times, owners or other permissions;
//   - what a new directory already holds when its watch comes is reported as made, with a modification
//     for each file that is not empty, and not again when the directory's own records of it follow;
//   - a lost queue, or a directory that cannot be watched (for want of watches, or of the permission to
//     read it), is one change with action 0 and an empty name. After a lost queue the tree is walked
//     again for the directories it missed, a directory at a time between reads; a directory refused is
//     tried again when its attributes (or those of one above it) change.
// Nothing is asked of the system for a name made or moved in: its read-only state is read when the queue
// has been read empty, or when its attributes change, whichever comes first.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "watchers/portable/InotifyRecords.h"

namespace watchers {

struct PathChange {
  uint32_t action;   // kActionAdded and the rest; 0 for lost changes
  std::string name;  // relative to the watched directory
  bool operator==(const PathChange& other) const { return action == other.action && name == other.name; }
};

// What the rules need of a directory entry (the st_mode and st_size of lstat).
struct EntryInfo {
  uint32_t mode = 0;
  uint64_t size = 0;
};
constexpr uint32_t kFileTypeMask = 0170000;
constexpr uint32_t kDirectoryType = 0040000;
constexpr uint32_t kRegularType = 0100000;
// Windows' read-only attribute as Linux files carry it: nobody may write.
inline bool IsReadOnly(uint32_t mode) { return (mode & 0222) == 0; }

struct DirectoryEntry {
  std::string name;
  EntryInfo info;
};

enum class WatchResult { Watching, Gone, Refused, Exhausted };

// The system under the tree; paths are relative to the watched directory ("" is that directory itself).
class TreeAccess {
 public:
  virtual ~TreeAccess() = default;
  // Watches one directory (or finds its watch); symbolic links are not followed below the root.
  virtual WatchResult AddWatch(const std::string& relative, int32_t& wd) = 0;
  virtual void RemoveWatch(int32_t wd) = 0;
  // The entries of a directory, without "." and ".."; false when it cannot be read. Without `states`
  // only the type bits of each mode are needed.
  virtual bool List(const std::string& relative, std::vector<DirectoryEntry>& entries, bool states) = 0;
  virtual bool Info(const std::string& relative, EntryInfo& info) = 0;
};

class WatchTree {
 public:
  explicit WatchTree(TreeAccess& access) : access_(access) {}

  // Watches the directory and every directory below it; false when the directory itself cannot be
  // watched. `out` may get a lost-changes change for directories below that could not be.
  bool Start(std::vector<PathChange>& out);
  // One record of a read, in the order read.
  void Take(const InotifyRecord& record, std::vector<PathChange>& out);
  // The first half of a move waits for its second, which the kernel queues right after it but which
  // may come in the next read. When nothing comes, the name was moved out of the tree.
  bool HasPendingMove() const { return pending_.has_value(); }
  void FlushPendingMove(std::vector<PathChange>& out);
  // The queue was read empty.
  void Drained();
  // Work that waits for the reads to leave time: the walk after a lost queue and the read-only states
  // not yet read. Each call does a bounded part of it.
  bool HasIdleWork() const { return !rescan_.empty() || !stale_.empty(); }
  bool Rescanning() const { return !rescan_.empty(); }
  void RescanStep();
  void ReadStates(size_t count);
  // The watched directory itself was deleted or its file system unmounted: nothing more will come.
  bool RootGone() const { return rootGone_; }

  // The directories watched, relative, in order.
  std::vector<std::string> WatchedDirectories() const;

 private:
  struct Move {
    int32_t wd;
    uint32_t cookie;
    std::string name;
    std::string path;
    bool directory;
  };
  struct Listed {
    std::set<std::string> names;  // reported by the listing of a new directory
    int drains = 0;
  };

  void WatchDirectories(const std::string& top, bool report, bool states, std::vector<PathChange>& out);
  void EntryListed(int32_t wd, const std::string& name, const EntryInfo& info, bool states);
  void Map(int32_t wd, const std::string& path);
  std::vector<std::pair<std::string, int32_t>> Subtree(const std::string& path) const;
  void ForgetSubtree(const std::string& path, bool removeWatches);
  void MoveSubtree(const std::string& from, const std::string& to);
  void StartRescan();
  void EndRescan();
  bool TakeUnwatched(const std::string& path);
  void SelfEvent(const InotifyRecord& record);
  void Added(int32_t wd, const std::string& name, const std::string& path, bool directory, bool made,
             std::vector<PathChange>& out);
  void Moved(const Move& from, int32_t wd, const std::string& name, const std::string& path,
             std::vector<PathChange>& out);
  void AttributesChanged(int32_t wd, const std::string& name, const std::string& path,
                         std::vector<PathChange>& out);
  bool TakeListed(int32_t wd, const std::string& name);
  void SetReadOnly(int32_t wd, const std::string& name, bool readOnly);
  void ForgetEntries(int32_t wd);

  TreeAccess& access_;
  std::map<int32_t, std::string> directoryOf_;  // watch -> relative path
  std::map<std::string, int32_t> watchOf_;      // relative path -> watch
  int32_t rootWatch_ = -1;
  bool rootGone_ = false;
  std::optional<Move> pending_;
  std::map<int32_t, Listed> listed_;
  std::set<std::pair<int32_t, std::string>> readOnly_;  // entries (watch, name) nobody may write
  // Entries whose read-only states are to be read, in the order they came; one that has gone or changed
  // since is read as it now is, or skipped. Appending is all that a new name costs the reading.
  std::deque<std::pair<int32_t, std::string>> stale_;
  std::set<std::string> unwatched_;                     // directories refused a watch
  // The walk after a lost queue: the directories left to list, the watches it began with and those
  // found (or made by records) since.
  std::deque<std::string> rescan_;
  std::set<int32_t> rescanBefore_;
  std::set<int32_t> rescanSeen_;
};

}  // namespace watchers
