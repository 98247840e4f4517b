// Directory watchers: SetThread1, SetThread2, StopThread and the watcher threads.
#include "component/Watchers.h"

#include <vector>

#include "binding/AnsiText.h"
#include "component/WatcherHandlers.h"
#include "component/services/HostEvents.h"

namespace watchers {

namespace {

// A directory on a slow network share may take this long to open; the start does not wait longer.
constexpr DWORD kStartWaitMs = 10000;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kNotifyFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE;

bool IsDirectory(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int32_t HandleValue(HANDLE h) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(h)); }

void PostToHost(void*, const wchar_t* eventName, const std::string& ansiData) {
  PostHostEvent(kTarvexSource, eventName, ansiData);
}

}  // namespace

std::string UpperAnsi(const std::string& text) {
  std::string upper = text;
  if (!upper.empty()) CharUpperBuffA(&upper[0], static_cast<DWORD>(upper.size()));
  return upper;
}

std::unique_ptr<WatchThread> WatchThread::Start(const WatchSettings& settings) {
  std::unique_ptr<WatchThread> watch(new WatchThread(settings));
  watch->stopEvent_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  watch->watching_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!watch->stopEvent_ || !watch->watching_) return nullptr;
  // The thread holds its own reference to this module and drops it as it exits, so that a host
  // unloading the add-in while a watcher runs does not pull the code from under the thread.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&WatchThread::Main), &watch->module_)) {
    return nullptr;
  }
  DWORD id = 0;
  watch->thread_.Reset(CreateThread(nullptr, 0, &WatchThread::Main, watch.get(), 0, &id));
  if (!watch->thread_) {
    FreeLibrary(watch->module_);
    return nullptr;
  }
  const HANDLE started[2] = {watch->watching_.Get(), watch->thread_.Get()};
  WaitForMultipleObjects(2, started, FALSE, kStartWaitMs);
  return watch;
}

void WatchThread::Stop() {
  if (!thread_) return;
  stopping_.store(true);
  SetEvent(stopEvent_.Get());
  WaitForSingleObject(thread_.Get(), INFINITE);
}

DWORD WINAPI WatchThread::Main(void* self) {
  auto* watch = static_cast<WatchThread*>(self);
  const HMODULE module = watch->module_;
  try {
    watch->WatchDirectoryChanges();
  } catch (...) {
    // Out of memory while building a path: the watcher ends, as after a failed read.
  }
  SetEvent(watch->watching_.Get());
  FreeLibraryAndExitThread(module, 0);
}

void WatchThread::WatchDirectoryChanges() {
  // Overlapped, so that the wait for changes can also wait for the stop event.
  KernelHandle directory(CreateFileA(settings_.Directory.c_str(), GENERIC_READ, kShareAll, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED,
                                     nullptr));
  if (!directory) {
    SetEvent(watching_.Get());  // the start stops waiting before anything reaches the host
    if (!stopping_.load()) settings_.Sink(settings_.SinkContext, L"THREAD_ERROR", "INVALID_DIR_HANDLE");
    return;
  }
  KernelHandle readDone(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!readDone) return;
  const DWORD size = settings_.BufferSize;
  std::vector<DWORD> buffer((size + sizeof(DWORD) - 1) / sizeof(DWORD));  // the records are DWORD-aligned
  const HANDLE waits[2] = {stopEvent_.Get(), readDone.Get()};  // the stop comes first when both are set

  while (!stopping_.load()) {
    std::fill(buffer.begin(), buffer.end(), 0);
    OVERLAPPED overlapped{};
    overlapped.hEvent = readDone.Get();
    ResetEvent(readDone.Get());
    if (!ReadDirectoryChangesW(directory.Get(), buffer.data(), size, TRUE, kNotifyFilter, nullptr,
                               &overlapped, nullptr)) {
      return;
    }
    SetEvent(watching_.Get());
    DWORD bytes = 0;
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
      // Stopped (or the wait itself failed): the read must be over before its buffer goes.
      CancelIo(directory.Get());
      GetOverlappedResult(directory.Get(), &overlapped, &bytes, TRUE);
      return;
    }
    if (!GetOverlappedResult(directory.Get(), &overlapped, &bytes, FALSE)) {
      // Windows reports lost changes as a read of no bytes; Wine fails the read with this error instead.
      if (GetLastError() != ERROR_NOTIFY_ENUM_DIR) return;
      bytes = 0;
    }
    for (const ChangeRecord& record : ReadChangeRecords(buffer.data(), bytes < size ? bytes : size)) {
      if (stopping_.load()) return;
      Post(record);
    }
  }
}

void WatchThread::Post(const ChangeRecord& record) {
  const std::string path = settings_.Directory + ToAnsi(std::wstring(record.name.begin(), record.name.end()));
  const bool passes = MaskLetsThrough(settings_.Mask, UpperAnsi(ExtensionOf(path)));
  const ChangeEvent event = EventForChange(record.action, passes, settings_.Switches);
  if (event != ChangeEvent::None) settings_.Sink(settings_.SinkContext, ChangeEventName(event), path);
}

WatcherSlot& Slot(int index) {
  static WatcherSlot slots[2];
  return slots[index == 0 ? 0 : 1];
}

int32_t StartWatcher(WatcherSlot& slot, const std::string& directory, const ReportSwitches& switches,
                     const std::string& mask, uint32_t bufferSize, EventSink sink, void* sinkContext) {
  if (!IsDirectory(directory)) return 0;
  // The old watcher ends first; its handle is closed only after the new thread exists, so the new
  // handle can never equal the old one.
  std::unique_ptr<WatchThread> old = std::move(slot.running);
  if (old) old->Stop();
  slot.Thread = nullptr;

  slot.Directory = directory;
  slot.ReportAdded = switches.added;
  slot.ReportRemoved = switches.removed;
  slot.ReportModified = switches.modified;
  slot.ReportRenamed = switches.renamed;
  slot.Mask = UpperAnsi(mask);

  WatchSettings settings;
  settings.Directory = slot.Directory;
  settings.Switches = {slot.ReportAdded, slot.ReportRemoved, slot.ReportModified, slot.ReportRenamed};
  settings.Mask = slot.Mask;
  settings.BufferSize = bufferSize;
  settings.Sink = sink;
  settings.SinkContext = sinkContext;
  slot.running = WatchThread::Start(settings);
  if (!slot.running) return 0;
  slot.Thread = slot.running->Thread();
  return HandleValue(slot.Thread);
}

void StopAllWatchers() {
  for (int i = 0; i < 2; ++i) {
    WatcherSlot& slot = Slot(i);
    if (slot.running) slot.running->Stop();
    slot.running.reset();
    slot.Thread = nullptr;
  }
}

bool StopWatcher(int32_t threadHandle) {
  if (threadHandle == 0) return false;
  for (int i = 0; i < 2; ++i) {
    WatcherSlot& slot = Slot(i);
    if (slot.Thread == nullptr || HandleValue(slot.Thread) != threadHandle) continue;
    if (slot.running) slot.running->Stop();
    slot.running.reset();
    slot.Thread = nullptr;
    return true;
  }
  return false;
}

}  // namespace watchers

namespace handlers {

namespace {

void SetThread(int index, MethodCall& call) {
  const watchers::ReportSwitches switches{call.Boolean(2), call.Boolean(3), call.Boolean(4), call.Boolean(5)};
  call.ReturnInteger(watchers::StartWatcher(watchers::Slot(index), call.Ansi(1), switches, call.Ansi(6),
                                            watchers::kReadBufferSize, &watchers::PostToHost, nullptr));
}

}  // namespace

void SetThread1(MethodCall& call) { SetThread(0, call); }
void SetThread2(MethodCall& call) { SetThread(1, call); }
void StopThread(MethodCall& call) { call.ReturnBool(watchers::StopWatcher(call.Integer(1))); }

}  // namespace handlers
