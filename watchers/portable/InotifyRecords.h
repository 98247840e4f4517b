// The records that a read of an inotify descriptor returns (struct inotify_event), read without the
// system's headers so that the rules build and are tested everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace watchers {

// Event bits of the kernel's interface (linux/inotify.h).
namespace inotify {
constexpr uint32_t kModify = 0x00000002;
constexpr uint32_t kAttrib = 0x00000004;
constexpr uint32_t kMovedFrom = 0x00000040;
constexpr uint32_t kMovedTo = 0x00000080;
constexpr uint32_t kCreate = 0x00000100;
constexpr uint32_t kDelete = 0x00000200;
constexpr uint32_t kDeleteSelf = 0x00000400;
constexpr uint32_t kMoveSelf = 0x00000800;
constexpr uint32_t kUnmount = 0x00002000;
constexpr uint32_t kQueueOverflow = 0x00004000;
constexpr uint32_t kIgnored = 0x00008000;
constexpr uint32_t kOnlyDir = 0x01000000;
constexpr uint32_t kDontFollow = 0x02000000;
constexpr uint32_t kExcludeUnlinked = 0x04000000;
constexpr uint32_t kIsDir = 0x40000000;
}  // namespace inotify

// What a watcher asks to hear of each directory of its tree: names made, removed and renamed, sizes
// (writes) and attributes; the root's own end.
constexpr uint32_t kWatchedEvents = inotify::kModify | inotify::kAttrib | inotify::kMovedFrom |
                                    inotify::kMovedTo | inotify::kCreate | inotify::kDelete |
                                    inotify::kDeleteSelf | inotify::kOnlyDir | inotify::kExcludeUnlinked;

// Fixed part of a record: wd, mask, cookie, len; `len` bytes of name follow, padded with zero bytes.
constexpr size_t kInotifyHeaderSize = 16;

struct InotifyRecord {
  int32_t wd;
  uint32_t mask;
  uint32_t cookie;
  std::string name;  // up to its first zero byte; empty for an event of the watched directory itself
  bool operator==(const InotifyRecord& other) const {
    return wd == other.wd && mask == other.mask && cookie == other.cookie && name == other.name;
  }
};

// The records of one read of `size` bytes, in order. Every length is checked against `size`: a record
// that does not fit ends the walk with a record of lost changes (wd -1, kQueueOverflow), as the kernel
// itself reports them, so that a damaged buffer is reported rather than read past its end.
std::vector<InotifyRecord> ReadInotifyRecords(const void* data, size_t size);

// What a queue of `limit` records would have kept of these, had they come while nobody read: the first
// `limit`, then one record of lost changes in place of the rest, as the kernel fills a full queue.
void KeepWhatAQueueHolds(std::vector<InotifyRecord>& records, size_t limit);

}  // namespace watchers
