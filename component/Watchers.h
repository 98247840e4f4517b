// Directory watchers: two process-wide slots, each able to run WatchDirectoryChanges on a thread of its
// own for one directory tree. SetThread1, SetThread2 and StopThread (component/WatcherHandlers.h) drive
// them.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "binding/WinHandles.h"
#include "component/portable/ChangeRecords.h"

namespace watchers {

// Large enough that a burst of thousands of changes between two reads is not reported as lost.
constexpr uint32_t kReadBufferSize = 64 * 1024;

// Where a watcher's events go. The add-in posts them to the host with the source "TARVEX".
using EventSink = void (*)(void* context, const wchar_t* eventName, const std::string& ansiData);

// What a watcher's thread works with; fixed when it starts.
struct WatchSettings {
  std::string Directory;  // ANSI, exactly as given
  ReportSwitches Switches;
  std::string Mask;  // ANSI, upper case
  uint32_t BufferSize = kReadBufferSize;
  EventSink Sink = nullptr;
  void* SinkContext = nullptr;
};

// One running watcher: its thread and the event that stops it. Stop() signals and joins; nothing ever
// terminates the thread from outside.
class WatchThread {
 public:
  // Starts WatchDirectoryChanges on a new thread and returns once it watches (or has given up), so that
  // changes made right after the start are reported. Null when the thread cannot be created.
  static std::unique_ptr<WatchThread> Start(const WatchSettings& settings);
  // Does not wait: Stop() is the only join, so that no thread ever waits for itself.
  ~WatchThread() = default;
  WatchThread(const WatchThread&) = delete;
  WatchThread& operator=(const WatchThread&) = delete;

  // Ends the thread (its pending read is cancelled) and waits for it. The thread handle stays open
  // until the object goes, so that its value is not handed out again while the caller still holds it.
  void Stop();
  HANDLE Thread() const { return thread_.Get(); }

 private:
  explicit WatchThread(const WatchSettings& settings) : settings_(settings) {}
  static DWORD WINAPI Main(void* self);
  void WatchDirectoryChanges();
  void Post(const ChangeRecord& record);

  const WatchSettings settings_;
  KernelHandle stopEvent_;
  KernelHandle watching_;  // set once the first read is pending, or when the thread ends
  std::atomic<bool> stopping_{false};
  KernelHandle thread_;
  HMODULE module_ = nullptr;  // keeps this code loaded while the thread runs
};

// One watcher slot; exactly two exist, shared by every component object.
struct WatcherSlot {
  std::string Directory;
  bool ReportAdded = false;
  bool ReportRemoved = false;
  bool ReportModified = false;
  bool ReportRenamed = false;
  std::string Mask;
  HANDLE Thread = nullptr;  // 0 when the slot is empty; owned by `running`
  std::unique_ptr<WatchThread> running;
};

WatcherSlot& Slot(int index);  // 0 or 1

// Starts a watcher in the slot as SetThread1/SetThread2 do and returns its thread handle, or 0 when the
// directory does not exist (the slot is then left as it was) or the thread cannot be started.
int32_t StartWatcher(WatcherSlot& slot, const std::string& directory, const ReportSwitches& switches,
                     const std::string& mask, uint32_t bufferSize, EventSink sink, void* sinkContext);

// Stops the watcher of the slot whose thread handle this is; false (and nothing stopped) otherwise.
bool StopWatcher(int32_t threadHandle);

// The system's locale-aware upper-casing of an ANSI text.
std::string UpperAnsi(const std::string& text);

}  // namespace watchers
