#include "watchers/portable/WatchTree.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "watchers/portable/ChangeRecords.h"

namespace {

using watchers::EntryInfo;
using watchers::InotifyRecord;
using watchers::PathChange;
using watchers::WatchResult;
using watchers::WatchTree;
namespace in = watchers::inotify;

constexpr uint32_t kDir = watchers::kDirectoryType | 0755;
constexpr uint32_t kFile = watchers::kRegularType | 0644;
constexpr uint32_t kReadOnlyFile = watchers::kRegularType | 0444;

// A file system in memory: entries by relative path, each with an inode that a move keeps, and
// inotify's watches by inode (a moved directory keeps its watch, as in the kernel).
class FakeTree : public watchers::TreeAccess {
 public:
  FakeTree() { Make("", kDir); }
  void Make(const std::string& path, uint32_t mode, uint64_t size = 0) {
    entries_[path] = {{mode, size}, nextInode_++};
  }
  void Remove(const std::string& path) {
    for (const std::string& p : Below(path)) entries_.erase(p);
  }
  void Move(const std::string& from, const std::string& to) {
    for (const std::string& p : Below(from)) {
      entries_[to + p.substr(from.size())] = entries_[p];
      entries_.erase(p);
    }
  }
  void Chmod(const std::string& path, uint32_t mode) { entries_[path].info.mode = mode; }
  // The watch of a directory, as the kernel numbers it; -1 when it has none.
  int32_t Wd(const std::string& path) const {
    const auto e = entries_.find(path);
    if (e == entries_.end()) return -1;
    const auto w = watches_.find(e->second.inode);
    return w == watches_.end() ? -1 : w->second;
  }
  void RefuseWatches(bool refuse) { exhausted_ = refuse; }
  // Directories that nobody may read: their watches are refused.
  void Close(const std::string& path, bool closed) {
    if (closed) {
      closed_.insert(path);
    } else {
      closed_.erase(path);
    }
  }
  const std::set<int32_t>& Removed() const { return removed_; }
  // What the tree asked: entries' states (Info, or a listing with states) and listings.
  size_t InfoCalls() const { return infoCalls_; }
  size_t Listings() const { return listings_; }

  WatchResult AddWatch(const std::string& relative, int32_t& wd) override {
    const auto e = entries_.find(relative);
    if (e == entries_.end() || (e->second.info.mode & watchers::kFileTypeMask) != watchers::kDirectoryType)
      return WatchResult::Gone;
    if (exhausted_) return WatchResult::Exhausted;
    if (closed_.count(relative) != 0) return WatchResult::Refused;
    auto w = watches_.find(e->second.inode);
    if (w == watches_.end()) w = watches_.emplace(e->second.inode, nextWd_++).first;
    wd = w->second;
    return WatchResult::Watching;
  }
  void RemoveWatch(int32_t wd) override {
    removed_.insert(wd);
    for (auto it = watches_.begin(); it != watches_.end(); ++it) {
      if (it->second == wd) {
        watches_.erase(it);
        break;
      }
    }
  }
  bool List(const std::string& relative, std::vector<watchers::DirectoryEntry>& out, bool states) override {
    if (entries_.count(relative) == 0) return false;
    ++listings_;
    const std::string prefix = relative.empty() ? "" : relative + "/";
    for (const auto& [path, entry] : entries_) {
      if (path.empty() || path.compare(0, prefix.size(), prefix) != 0) continue;
      const std::string name = path.substr(prefix.size());
      if (name.empty() || name.find('/') != std::string::npos) continue;
      if (states) {
        ++infoCalls_;
        out.push_back({name, entry.info});
      } else {
        out.push_back({name, {entry.info.mode & watchers::kFileTypeMask, 0}});
      }
    }
    return true;
  }
  bool Info(const std::string& relative, EntryInfo& info) override {
    ++infoCalls_;
    const auto e = entries_.find(relative);
    if (e == entries_.end()) return false;
    info = e->second.info;
    return true;
  }

 private:
  struct Entry {
    EntryInfo info;
    uint64_t inode = 0;
  };
  std::vector<std::string> Below(const std::string& path) const {
    std::vector<std::string> found;
    for (const auto& [p, e] : entries_) {
      if (p == path || p.compare(0, path.size() + 1, path + "/") == 0) found.push_back(p);
    }
    return found;
  }
  std::map<std::string, Entry> entries_;
  std::map<uint64_t, int32_t> watches_;
  std::set<int32_t> removed_;
  std::set<std::string> closed_;
  size_t infoCalls_ = 0;
  size_t listings_ = 0;
  uint64_t nextInode_ = 1;
  int32_t nextWd_ = 1;
  bool exhausted_ = false;
};

constexpr uint32_t kAdded = watchers::kActionAdded;
constexpr uint32_t kRemoved = watchers::kActionRemoved;
constexpr uint32_t kModified = watchers::kActionModified;
constexpr uint32_t kOld = watchers::kActionRenamedOldName;
constexpr uint32_t kNew = watchers::kActionRenamedNewName;
const PathChange kLost{0, ""};
using Changes = std::vector<PathChange>;

class WatchTreeTest : public ::testing::Test {
 protected:
  void Start() {
    Changes none;
    ASSERT_TRUE(tree_.Start(none));
    ASSERT_EQ(none, Changes{});
  }
  // The changes that these records, read at once, become.
  Changes Take(const std::vector<InotifyRecord>& records) {
    Changes out;
    for (const InotifyRecord& r : records) tree_.Take(r, out);
    return out;
  }
  InotifyRecord R(const std::string& directory, uint32_t mask, const std::string& name, uint32_t cookie = 0) {
    return {fs_.Wd(directory), mask, cookie, name};
  }

  FakeTree fs_;
  WatchTree tree_{fs_};
};

TEST_F(WatchTreeTest, StartWatchesEveryDirectoryOfTheTreeAndReportsNothing) {
  fs_.Make("a", kDir);
  fs_.Make("a/b", kDir);
  fs_.Make("a/b/file", kFile, 5);
  fs_.Make("c", kDir);
  fs_.Make("top.txt", kFile);
  Start();
  EXPECT_EQ(tree_.WatchedDirectories(), (std::vector<std::string>{"", "a", "a/b", "c"}));
}

TEST_F(WatchTreeTest, StartFailsWhenTheDirectoryItselfCannotBeWatched) {
  FakeTree none;
  none.Remove("");
  WatchTree tree(none);
  Changes out;
  EXPECT_FALSE(tree.Start(out));
}

TEST_F(WatchTreeTest, NamesMadeWrittenAndRemovedAreTheirActionsWithRelativePaths) {
  fs_.Make("sub", kDir);
  Start();
  fs_.Make("sub/a.txt", kFile);
  EXPECT_EQ(
      Take({R("sub", in::kCreate, "a.txt"), R("sub", in::kModify, "a.txt"),
            R("", in::kModify | in::kIsDir, "sub"), R("sub", in::kDelete, "a.txt"), R("", in::kCreate, "b")}),
      (Changes{{kAdded, "sub/a.txt"}, {kModified, "sub/a.txt"}, {kRemoved, "sub/a.txt"}, {kAdded, "b"}}));
}

TEST_F(WatchTreeTest, ANewDirectoryIsWatchedAndWhatItHeldBeforeItsWatchIsReportedOnce) {
  Start();
  fs_.Make("new", kDir);
  fs_.Make("new/early.txt", kFile, 3);
  fs_.Make("new/inner", kDir);
  fs_.Make("new/inner/deep", kFile);
  const Changes made = Take({R("", in::kCreate | in::kIsDir, "new")});
  EXPECT_EQ(made, (Changes{{kAdded, "new"},
                           {kAdded, "new/early.txt"},
                           {kModified, "new/early.txt"},
                           {kAdded, "new/inner"},
                           {kAdded, "new/inner/deep"}}));
  EXPECT_EQ(tree_.WatchedDirectories(), (std::vector<std::string>{"", "new", "new/inner"}));
  // The directory's own records of those entries follow in the queue: not reported again.
  EXPECT_EQ(Take({R("new", in::kCreate, "early.txt"), R("new", in::kCreate | in::kIsDir, "inner"),
                  R("new/inner", in::kCreate, "deep")}),
            Changes{});
  // Later ones are.
  tree_.Drained();
  tree_.Drained();
  EXPECT_EQ(Take({R("new", in::kCreate, "early.txt")}), (Changes{{kAdded, "new/early.txt"}}));
}

TEST_F(WatchTreeTest, RenamesInOneDirectoryAndMovesBetweenTwo) {
  fs_.Make("a", kDir);
  fs_.Make("b", kDir);
  Start();
  EXPECT_EQ(Take({R("a", in::kMovedFrom, "x", 5), R("a", in::kMovedTo, "y", 5)}),
            (Changes{{kOld, "a/x"}, {kNew, "a/y"}}));
  EXPECT_EQ(Take({R("a", in::kMovedFrom, "y", 6), R("b", in::kMovedTo, "y", 6)}),
            (Changes{{kRemoved, "a/y"}, {kAdded, "b/y"}}));
}

TEST_F(WatchTreeTest, ARenamedDirectoryKeepsItsWatchesUnderTheNewName) {
  fs_.Make("old", kDir);
  fs_.Make("old/in", kDir);
  Start();
  const int32_t inner = fs_.Wd("old/in");
  fs_.Move("old", "new");
  EXPECT_EQ(Take({R("", in::kMovedFrom | in::kIsDir, "old", 9), R("", in::kMovedTo | in::kIsDir, "new", 9)}),
            (Changes{{kOld, "old"}, {kNew, "new"}}));
  EXPECT_EQ(tree_.WatchedDirectories(), (std::vector<std::string>{"", "new", "new/in"}));
  EXPECT_EQ(Take({{inner, in::kCreate, 0, "f"}}), (Changes{{kAdded, "new/in/f"}}));
}

TEST_F(WatchTreeTest, AMoveWhoseSecondHalfNeverComesLeftTheTree) {
  fs_.Make("gone", kDir);
  fs_.Make("gone/in", kDir);
  Start();
  const int32_t gone = fs_.Wd("gone"), inner = fs_.Wd("gone/in");
  EXPECT_EQ(Take({R("", in::kMovedFrom | in::kIsDir, "gone", 3)}), Changes{});
  ASSERT_TRUE(tree_.HasPendingMove());
  Changes out;
  tree_.FlushPendingMove(out);
  EXPECT_EQ(out, (Changes{{kRemoved, "gone"}}));
  EXPECT_FALSE(tree_.HasPendingMove());
  EXPECT_EQ(fs_.Removed(), (std::set<int32_t>{gone, inner})) << "it lives on outside: no more of its records";
  EXPECT_EQ(tree_.WatchedDirectories(), (std::vector<std::string>{""}));
  // Any other record ends the wait as well.
  EXPECT_EQ(Take({R("", in::kMovedFrom, "f", 4), R("", in::kCreate, "g")}),
            (Changes{{kRemoved, "f"}, {kAdded, "g"}}));
}

TEST_F(WatchTreeTest, ADirectoryMovedInFromOutsideIsOneAdditionAndWatchedBelow) {
  Start();
  fs_.Make("in", kDir);
  fs_.Make("in/deep", kDir);
  fs_.Make("in/deep/old.txt", kFile, 4);
  EXPECT_EQ(Take({R("", in::kMovedTo | in::kIsDir, "in", 8)}), (Changes{{kAdded, "in"}}));
  EXPECT_EQ(tree_.WatchedDirectories(), (std::vector<std::string>{"", "in", "in/deep"}));
  EXPECT_EQ(Take({R("in/deep", in::kCreate, "new.txt")}), (Changes{{kAdded, "in/deep/new.txt"}}));
}

TEST_F(WatchTreeTest, ADeletedDirectoryTakesItsWatchesAlong) {
  fs_.Make("d", kDir);
  fs_.Make("d/e", kDir);
  Start();
  const int32_t d = fs_.Wd("d"), e = fs_.Wd("d/e");
  fs_.Remove("d");
  EXPECT_EQ(Take({{e, in::kDeleteSelf, 0, ""},
                  {e, in::kIgnored, 0, ""},
                  {d, in::kDelete | in::kIsDir, 0, "e"},
                  {d, in::kDeleteSelf, 0, ""},
                  {d, in::kIgnored, 0, ""},
                  R("", in::kDelete | in::kIsDir, "d")}),
            (Changes{{kRemoved, "d/e"}, {kRemoved, "d"}}));
  EXPECT_EQ(tree_.WatchedDirectories(), (std::vector<std::string>{""}));
  EXPECT_FALSE(tree_.RootGone());
}

// Only a change of the read-only state (nobody may write) is a modification among attribute changes.
TEST_F(WatchTreeTest, AttributeChangesAreModificationsOnlyWhenTheReadOnlyStateChanges) {
  fs_.Make("f", kFile);
  fs_.Make("r", kReadOnlyFile);
  Start();
  const InotifyRecord f = R("", in::kAttrib, "f"), r = R("", in::kAttrib, "r");
  EXPECT_EQ(Take({f, r}), Changes{}) << "times or owners";
  fs_.Chmod("f", watchers::kRegularType | 0600);
  EXPECT_EQ(Take({f}), Changes{}) << "another permission";
  fs_.Chmod("f", kReadOnlyFile);
  fs_.Chmod("r", kFile);
  EXPECT_EQ(Take({f, r, f}), (Changes{{kModified, "f"}, {kModified, "r"}}));
}

// The walk goes a directory at a time, each step when the reads leave time, so that records go on being
// read while it lasts.
TEST_F(WatchTreeTest, AnOverflowIsOneLostChangeAfterWhichTheTreeIsWalkedAgainBetweenReads) {
  fs_.Make("kept", kDir);
  fs_.Make("dropped", kDir);
  Start();
  const int32_t dropped = fs_.Wd("dropped");
  fs_.Remove("dropped");
  fs_.Make("missed", kDir);
  fs_.Make("missed/below", kDir);
  const size_t listings = fs_.Listings();
  EXPECT_EQ(Take({R("", in::kCreate, "a"), {-1, in::kQueueOverflow, 0, ""}}),
            (Changes{{kAdded, "a"}, kLost}));
  EXPECT_TRUE(tree_.Rescanning());
  EXPECT_TRUE(tree_.HasIdleWork());
  EXPECT_EQ(fs_.Listings(), listings) << "nothing walked while the records are taken";
  EXPECT_EQ(Take({R("kept", in::kCreate, "b")}), (Changes{{kAdded, "kept/b"}}));
  std::vector<size_t> listed;
  while (tree_.Rescanning()) {
    tree_.RescanStep();
    listed.push_back(fs_.Listings() - listings);
  }
  EXPECT_EQ(listed, (std::vector<size_t>{1, 2, 3, 4}))
      << "one directory a step: the root, kept, missed, below";
  EXPECT_EQ(tree_.WatchedDirectories(), (std::vector<std::string>{"", "kept", "missed", "missed/below"}));
  EXPECT_EQ(fs_.Removed(), (std::set<int32_t>{dropped}));
  EXPECT_EQ(Take({R("missed/below", in::kCreate, "x")}), (Changes{{kAdded, "missed/below/x"}}));
}

// The states of the names the walk lists are read later, when the queue leaves time, as those of new
// names are.
TEST_F(WatchTreeTest, AfterAnOverflowTheStatesAreReadAgainWhenTheQueueLeavesTime) {
  fs_.Make("f", kFile);
  Start();
  Take({{-1, in::kQueueOverflow, 0, ""}});
  while (tree_.Rescanning()) tree_.RescanStep();
  fs_.Chmod("f", kReadOnlyFile);  // unseen: in the records that were lost
  tree_.ReadStates(100);
  EXPECT_FALSE(tree_.HasIdleWork());
  fs_.Chmod("f", kFile);
  EXPECT_EQ(Take({R("", in::kAttrib, "f")}), (Changes{{kModified, "f"}}));
}

// The reading asks nothing of the system for a name made or moved in; its read-only state is read once
// the queue has been read empty, or when its attributes change.
TEST_F(WatchTreeTest, NewNamesCostNoQuestionUntilTheQueueLeavesTime) {
  fs_.Make("sub", kDir);
  Start();
  const size_t before = fs_.InfoCalls();
  std::vector<InotifyRecord> burst;
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "f" + std::to_string(i);
    fs_.Make("sub/" + name, i == 7 ? kReadOnlyFile : kFile);
    burst.push_back(R("sub", i % 2 == 0 ? in::kCreate : in::kMovedTo, name, 0));
  }
  EXPECT_EQ(Take(burst).size(), 1000u);
  EXPECT_EQ(fs_.InfoCalls(), before);
  ASSERT_TRUE(tree_.HasIdleWork());
  // One changed before its state was read: it was writable when made.
  fs_.Chmod("sub/f3", kReadOnlyFile);
  EXPECT_EQ(Take({R("sub", in::kAttrib, "f3")}), (Changes{{kModified, "sub/f3"}}));
  tree_.ReadStates(600);
  EXPECT_TRUE(tree_.HasIdleWork()) << "a bounded part at a time";
  tree_.ReadStates(600);
  EXPECT_FALSE(tree_.HasIdleWork());
  EXPECT_EQ(fs_.InfoCalls(), before + 1 + 1000);
  // f7 was made read-only: known now.
  fs_.Chmod("sub/f7", kFile);
  EXPECT_EQ(Take({R("sub", in::kAttrib, "f7"), R("sub", in::kAttrib, "f8")}),
            (Changes{{kModified, "sub/f7"}}));
}

// A directory refused a watch (nobody may read it) is a lost change; when its attributes (or those of one
// above it) change, it is tried again, with what is below it.
TEST_F(WatchTreeTest, ADirectoryThatCannotBeReadIsALostChangeAndTriedAgainWhenItsAttributesChange) {
  fs_.Make("closed", kDir);
  fs_.Make("closed/inner", kDir);
  fs_.Make("open", kDir);
  fs_.Make("open/shut", kDir);
  fs_.Close("closed", true);
  fs_.Close("open/shut", true);
  Changes out;
  ASSERT_TRUE(tree_.Start(out));
  EXPECT_EQ(out, Changes{kLost}) << "one for the whole walk";
  EXPECT_EQ(tree_.WatchedDirectories(), (std::vector<std::string>{"", "open"}));
  EXPECT_EQ(Take({R("", in::kAttrib | in::kIsDir, "closed")}), Changes{kLost}) << "still closed";
  fs_.Close("closed", false);
  EXPECT_EQ(Take({R("", in::kAttrib | in::kIsDir, "closed")}), Changes{});
  EXPECT_EQ(tree_.WatchedDirectories(), (std::vector<std::string>{"", "closed", "closed/inner", "open"}));
  fs_.Close("open/shut", false);
  EXPECT_EQ(Take({R("", in::kAttrib | in::kIsDir, "open")}), Changes{}) << "the one above it";
  EXPECT_EQ(tree_.WatchedDirectories(),
            (std::vector<std::string>{"", "closed", "closed/inner", "open", "open/shut"}));
  EXPECT_EQ(Take({R("closed/inner", in::kCreate, "x"), R("open/shut", in::kCreate, "y")}),
            (Changes{{kAdded, "closed/inner/x"}, {kAdded, "open/shut/y"}}));
}

// Made, renamed and made again before the first record is read: the watch found under the first name is
// the second directory's, and the renamed one is watched under its new name.
TEST_F(WatchTreeTest, ADirectoryRenamedBeforeItsWatchCameIsWatchedWhereItNowIs) {
  Start();
  fs_.Make("d", kDir);
  fs_.Move("d", "e");
  fs_.Make("d", kDir);
  EXPECT_EQ(Take({R("", in::kCreate | in::kIsDir, "d"), R("", in::kMovedFrom | in::kIsDir, "d", 4),
                  R("", in::kMovedTo | in::kIsDir, "e", 4), R("", in::kCreate | in::kIsDir, "d")}),
            (Changes{{kAdded, "d"}, {kOld, "d"}, {kNew, "e"}, kLost, {kAdded, "d"}}));
  EXPECT_EQ(tree_.WatchedDirectories(), (std::vector<std::string>{"", "d", "e"}));
  EXPECT_EQ(Take({R("e", in::kCreate, "f"), R("d", in::kCreate, "g")}),
            (Changes{{kAdded, "e/f"}, {kAdded, "d/g"}}));
}

TEST_F(WatchTreeTest, DirectoriesThatCannotBeWatchedForWantOfWatchesAreALostChange) {
  Start();
  fs_.Make("a", kDir);
  fs_.Make("a/b", kDir);
  fs_.RefuseWatches(true);
  EXPECT_EQ(Take({R("", in::kCreate | in::kIsDir, "a")}), (Changes{{kAdded, "a"}, kLost}));
}

TEST_F(WatchTreeTest, TheWatchedDirectoryDeletedOrUnmountedEndsTheTree) {
  for (uint32_t end : {in::kDeleteSelf, in::kUnmount, in::kIgnored}) {
    FakeTree fs;
    WatchTree tree(fs);
    Changes out;
    ASSERT_TRUE(tree.Start(out));
    tree.Take({fs.Wd(""), in::kAttrib, 0, ""}, out);
    EXPECT_FALSE(tree.RootGone()) << "its own attributes";
    tree.Take({fs.Wd(""), end, 0, ""}, out);
    EXPECT_TRUE(tree.RootGone()) << end;
    EXPECT_EQ(out, Changes{});
  }
}

}  // namespace
