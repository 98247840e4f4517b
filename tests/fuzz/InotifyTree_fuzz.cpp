// The records of an inotify read, damaged in any way, are walked inside the bytes returned, and any
// sequence of them, however unlikely, keeps the watched tree consistent.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "watchers/portable/InotifyRecords.h"
#include "watchers/portable/WatchTree.h"

namespace {

// A small fixed tree; watches numbered by path, as the kernel would by inode.
class FixedTree : public watchers::TreeAccess {
 public:
  FixedTree() {
    for (const char* dir : {"", "a", "a/b", "c"}) entries_[dir] = {watchers::kDirectoryType | 0755, 0};
    entries_["a/f"] = {watchers::kRegularType | 0444, 3};
    entries_["c/g"] = {watchers::kRegularType | 0644, 0};
  }
  watchers::WatchResult AddWatch(const std::string& relative, int32_t& wd) override {
    const auto e = entries_.find(relative);
    if (e == entries_.end() || (e->second.mode & watchers::kFileTypeMask) != watchers::kDirectoryType)
      return watchers::WatchResult::Gone;
    auto w = watches_.find(relative);
    if (w == watches_.end()) w = watches_.emplace(relative, next_++).first;
    wd = w->second;
    return watchers::WatchResult::Watching;
  }
  void RemoveWatch(int32_t) override {}
  bool List(const std::string& relative, std::vector<watchers::DirectoryEntry>& out, bool) override {
    if (entries_.count(relative) == 0) return false;
    const std::string prefix = relative.empty() ? "" : relative + "/";
    for (const auto& [path, info] : entries_) {
      if (path.empty() || path.compare(0, prefix.size(), prefix) != 0) continue;
      const std::string name = path.substr(prefix.size());
      if (!name.empty() && name.find('/') == std::string::npos) out.push_back({name, info});
    }
    return true;
  }
  bool Info(const std::string& relative, watchers::EntryInfo& info) override {
    const auto e = entries_.find(relative);
    if (e == entries_.end()) return false;
    info = e->second;
    return true;
  }

 private:
  std::map<std::string, watchers::EntryInfo> entries_;
  std::map<std::string, int32_t> watches_;
  int32_t next_ = 1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<watchers::InotifyRecord> records = watchers::ReadInotifyRecords(data, size);
  FixedTree access;
  watchers::WatchTree tree(access);
  std::vector<watchers::PathChange> out;
  if (!tree.Start(out)) return 0;
  for (watchers::InotifyRecord& record : records) {
    record.wd = record.wd % 7 - 1;  // mostly watches that exist
    tree.Take(record, out);
    if ((record.cookie & 3) == 0) tree.FlushPendingMove(out);
    if ((record.cookie & 12) == 0) tree.Drained();
  }
  watchers::KeepWhatAQueueHolds(records, size % 5);
  return 0;
}
