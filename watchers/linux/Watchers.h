// Directory watchers on Linux: the thread that watches one slot's directory tree through inotify
// (watchers/portable/WatchTree); watchers/WatcherSlots.h holds the slots and what the methods do with
// them. The integer a watcher is named by for StopThread is a count of its own, never 0.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "watchers/WatcherSlots.h"
#include "watchers/linux/InotifyAccess.h"
#include "watchers/portable/ChangeRecords.h"
#include "watchers/portable/WatchTree.h"

namespace watchers {

// Enough for hundreds of records per read.
constexpr size_t kReadBufferSize = 64 * 1024;
// The reading thread takes the kernel's records as fast as they come and hands the changes to a posting
// thread, so that it never waits for the host. The room for changes between the two is as many as the
// kernel's own queue holds (fs.inotify.max_queued_events) when it is given as kKernelQueue, which the
// add-in always uses; a test build may give a number of its own. Changes beyond the room are lost and
// one lost-changes change takes their place, as the kernel fills a full queue.
constexpr uint32_t kKernelQueue = 0;
constexpr uint32_t kShippedRoom = kKernelQueue;
// How long the first half of a move waits for its second before it counts as a move out of the tree.
constexpr int kMovePairWaitMs = 20;
// The watcher's own descriptor of the directory keeps the kernel from reporting the directory's deletion
// until it is closed, so a quiet watcher looks at the directory's link count this often instead.
constexpr int kDeletionCheckMs = 250;

class PostingQueue;

// One running watcher: its thread and the descriptor that stops it. Stop() signals and joins. While the
// thread runs it holds a reference on this library of its own, dropped by the C library after the
// thread has left our code, so that a host unloading the add-in meanwhile does not pull the code from
// under it.
class WatchThread final : public RunningWatcher {
 public:
  // Starts watching on a new thread and returns once the tree is watched (or the thread has given up),
  // so that changes made right after the start are reported. Null when the thread cannot be made.
  static std::unique_ptr<WatchThread> Start(const WatchSettings& settings);
  ~WatchThread() override;
  WatchThread(const WatchThread&) = delete;
  WatchThread& operator=(const WatchThread&) = delete;

  // Ends the thread, even while it waits for changes, and waits for it; no event of it follows.
  void Stop() override;
  int32_t Id() const override { return id_; }

 private:
  explicit WatchThread(const WatchSettings& settings) : settings_(settings) {}
  static void* Main(void* self);
  void WatchDirectoryChanges();
  bool ReadChanges(int directory, int notify, WatchTree& tree, PostingQueue& posting);
  void PostChanges(PostingQueue& posting);
  void Post(const PathChange& change);
  void SetWatching();

  const WatchSettings settings_;
  FileDescriptor stopEvent_;
  std::atomic<bool> stopping_{false};
  std::mutex lock_;
  std::condition_variable started_;
  bool watching_ = false;  // set once the tree is watched, or when the thread ends
  pthread_t thread_{};
  bool joinable_ = false;
  void* library_ = nullptr;  // handed to the thread, which lets go of it as it ends
  int32_t id_ = 0;
};

}  // namespace watchers
