// Directory watchers on Windows: the watcher threads, on ReadDirectoryChangesW.
#include "watchers/win/Watchers.h"

#include <vector>

#include "binding/NarrowText.h"
#include "watchers/WatcherHandlers.h"

namespace watchers {

namespace {

// A directory on a slow network share may take this long to open; the start does not wait longer.
constexpr DWORD kStartWaitMs = 10000;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kNotifyFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE;

}  // namespace

bool IsDirectory(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string UpperNarrow(const std::string& text) {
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
  const DWORD size = settings_.Room;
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
  const std::string path =
      settings_.Directory + ToNarrow(std::wstring(record.name.begin(), record.name.end()));
  ReportChange(settings_, record.action,
               MaskLetsPathThrough(settings_.Mask, path, kWindowsPathDelimiters, &UpperNarrow), path);
}

WatcherSlot& Slot(int index) {
  static WatcherSlot slots[2];
  return slots[index == 0 ? 0 : 1];
}

void StopAllWatchers() {
  for (int i = 0; i < 2; ++i) {
    WatcherSlot& slot = Slot(i);
    if (slot.running) slot.running->Stop();
    slot.running.reset();
    slot.Thread = 0;
  }
}

std::unique_ptr<RunningWatcher> StartWatchThread(const WatchSettings& settings) {
  return WatchThread::Start(settings);
}

uint32_t ShippedRoom() { return kShippedRoom; }

}  // namespace watchers
