// Directory watchers on Linux: two process-wide slots, each able to watch one directory tree through
// inotify on a thread of its own (component/portable/WatchTree). SetThread1, SetThread2 and StopThread
// (component/WatcherHandlers.h) drive them as on Windows; the integer they hand out names a watcher
// for StopThread, never 0.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "component/linux/InotifyAccess.h"
#include "component/portable/ChangeRecords.h"
#include "component/portable/WatchTree.h"

namespace watchers {

// Enough for hundreds of records per read.
constexpr size_t kReadBufferSize = 64 * 1024;
// The room for changes between two reads: 0 is the kernel's own queue (fs.inotify.max_queued_events).
// The add-in always uses that; a test build may give a smaller number of records, which the watcher then
// treats as the kernel treats a full queue: the records beyond it are lost and one overflow record
// takes their place.
constexpr uint32_t kKernelQueue = 0;
// How long the first half of a move waits for its second before it counts as a move out of the tree.
constexpr int kMovePairWaitMs = 20;
// The watcher's own descriptor of the directory keeps the kernel from reporting the directory's deletion
// until it is closed, so a quiet watcher looks at the directory's link count this often instead.
constexpr int kDeletionCheckMs = 250;

// Where a watcher's events go. The add-in posts them to the host with the source "TARVEX".
using EventSink = void (*)(void* context, const wchar_t* eventName, const std::string& ansiData);

// What a watcher's thread works with; fixed when it starts.
struct WatchSettings {
  std::string Directory;  // UTF-8, exactly as given
  ReportSwitches Switches;
  std::string Mask;  // upper case
  uint32_t QueueLimit = kKernelQueue;
  EventSink Sink = nullptr;
  void* SinkContext = nullptr;
};

// One running watcher: its thread and the descriptor that stops it. Stop() signals and joins. While the
// thread runs it holds a reference on this library of its own, dropped by the C library after the
// thread has left our code, so that a host unloading the add-in meanwhile does not pull the code from
// under it.
class WatchThread {
 public:
  // Starts watching on a new thread and returns once the tree is watched (or the thread has given up),
  // so that changes made right after the start are reported. Null when the thread cannot be made.
  static std::unique_ptr<WatchThread> Start(const WatchSettings& settings);
  ~WatchThread();
  WatchThread(const WatchThread&) = delete;
  WatchThread& operator=(const WatchThread&) = delete;

  // Ends the thread, even while it waits for changes, and waits for it; no event of it follows.
  void Stop();
  int32_t Id() const { return id_; }

 private:
  explicit WatchThread(const WatchSettings& settings) : settings_(settings) {}
  static void* Main(void* self);
  void WatchDirectoryChanges();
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

// One watcher slot; exactly two exist, shared by every component object.
struct WatcherSlot {
  std::string Directory;
  bool ReportAdded = false;
  bool ReportRemoved = false;
  bool ReportModified = false;
  bool ReportRenamed = false;
  std::string Mask;
  int32_t Thread = 0;  // 0 when the slot is empty; the watcher is `running`
  std::unique_ptr<WatchThread> running;
};

WatcherSlot& Slot(int index);  // 0 or 1

// Starts a watcher in the slot as SetThread1/SetThread2 do and returns its identifier, or 0 when the
// directory does not exist (the slot is then left as it was) or the thread cannot be started.
int32_t StartWatcher(WatcherSlot& slot, const std::string& directory, const ReportSwitches& switches,
                     const std::string& mask, uint32_t queueLimit, EventSink sink, void* sinkContext);

// Stops the watcher of the slot with this identifier; false (and nothing stopped) otherwise.
bool StopWatcher(int32_t id);

// Upper case as the locale's character classes have it, UTF-8 in and out.
std::string UpperAnsi(const std::string& text);

}  // namespace watchers
