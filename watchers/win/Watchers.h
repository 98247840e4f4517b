// Directory watchers on Windows: the thread that runs WatchDirectoryChanges for one slot
// (watchers/WatcherSlots.h holds the slots and what the methods do with them).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "binding/win/WinHandles.h"
#include "watchers/WatcherSlots.h"
#include "watchers/portable/ChangeRecords.h"

namespace watchers {

// Large enough that a burst of thousands of changes between two reads is not reported as lost.
constexpr uint32_t kReadBufferSize = 64 * 1024;
constexpr uint32_t kShippedRoom = kReadBufferSize;

// One running watcher: its thread and the event that stops it. Stop() signals and joins; nothing ever
// terminates the thread from outside.
class WatchThread final : public RunningWatcher {
 public:
  // Starts WatchDirectoryChanges on a new thread and returns once it watches (or has given up), so that
  // changes made right after the start are reported. Null when the thread cannot be created.
  static std::unique_ptr<WatchThread> Start(const WatchSettings& settings);
  // Does not wait: Stop() is the only join, so that no thread ever waits for itself.
  ~WatchThread() override = default;
  WatchThread(const WatchThread&) = delete;
  WatchThread& operator=(const WatchThread&) = delete;

  // Ends the thread (its pending read is cancelled) and waits for it. The thread handle stays open
  // until the object goes, so that its value is not handed out again while the caller still holds it.
  void Stop() override;
  // The thread handle's value, as StopThread is given it.
  int32_t Id() const override { return static_cast<int32_t>(reinterpret_cast<intptr_t>(thread_.Get())); }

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

}  // namespace watchers
