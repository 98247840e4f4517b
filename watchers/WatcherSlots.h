// Directory watchers, the part both systems share: two process-wide slots, each able to run one watcher
// thread for one directory tree, and what SetThread1, SetThread2 and StopThread
// (watchers/WatcherHandlers.h) do with them. The thread itself is the system's: WatchThread in
// watchers/win/Watchers.h on Windows, watchers/linux/Watchers.h on Linux, reached through RunningWatcher.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "watchers/portable/ChangeRecords.h"

namespace watchers {

// Where a watcher's events go. The add-in posts them to the host with the source "TARVEX".
using EventSink = void (*)(void* context, const wchar_t* eventName, const std::string& ansiData);

// What a watcher's thread works with; fixed when it starts.
struct WatchSettings {
  std::string Directory;  // the component's text (ANSI on Windows, UTF-8 on Linux), exactly as given
  ReportSwitches Switches;
  std::string Mask;  // upper case
  // The room for changes between two reads: the read buffer's bytes on Windows, the queue's records on
  // Linux.
  uint32_t Room = 0;
  EventSink Sink = nullptr;
  void* SinkContext = nullptr;
};

// A running watcher's thread: each system's WatchThread is one.
class RunningWatcher {
 public:
  virtual ~RunningWatcher() = default;
  // Ends the thread, even while it waits for changes, and waits for it; no event of it follows.
  virtual void Stop() = 0;
  // The value that names it for StopThread.
  virtual int32_t Id() const = 0;
};

// One watcher slot; exactly two exist, shared by every component object.
struct WatcherSlot {
  std::string Directory;
  bool ReportAdded = false;
  bool ReportRemoved = false;
  bool ReportModified = false;
  bool ReportRenamed = false;
  std::string Mask;
  int32_t Thread = 0;  // what StopThread is given; 0 when the slot is empty; the watcher is `running`
  std::unique_ptr<RunningWatcher> running;
};

WatcherSlot& Slot(int index);  // 0 or 1

// Starts a watcher in the slot as SetThread1/SetThread2 do and returns the value that names it for
// StopThread, or 0 when the directory does not exist (the slot is then left as it was) or the thread
// cannot be started.
int32_t StartWatcher(WatcherSlot& slot, const std::string& directory, const ReportSwitches& switches,
                     const std::string& mask, uint32_t room, EventSink sink, void* sinkContext);

// Stops the watcher of the slot that this value names; false (and nothing stopped) otherwise.
bool StopWatcher(int32_t thread);

// Reports one change of a watcher's tree to its sink, from the watcher's thread: `path` is the
// directory's text and the name, `maskLetsThrough` what the mask makes of its name
// (MaskLetsPathThrough).
void ReportChange(const WatchSettings& settings, uint32_t action, bool maskLetsThrough,
                  const std::string& path);

// The system's parts of the above: a watcher thread started for these settings, which returns once the
// tree is watched (null when the thread cannot be made); the room for changes between two reads that
// the add-in uses.
std::unique_ptr<RunningWatcher> StartWatchThread(const WatchSettings& settings);
uint32_t ShippedRoom();
bool IsDirectory(const std::string& path);
// Upper case as the system has it for its narrow text, in which the names come: Windows's locale-aware
// upper-casing of ANSI, the characters' own classes for UTF-8 on Linux.
std::string UpperNarrow(const std::string& text);

}  // namespace watchers
