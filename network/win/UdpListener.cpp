// UDP messaging on Windows: the threads that read the listeners' sockets and post their events, the
// start-up's thread, and the central base's remote start.
#include "network/win/UdpListener.h"

#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "network/NetworkHandlers.h"
#include "network/portable/UdpMessages.h"
#include "services/HostEvents.h"
#include "services/Settings.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;  // this library's own module

namespace {

// A slice of the reading thread's wait: a signal missed for any reason costs a datagram at most this long.
constexpr DWORD kReceiveSliceMs = 1000;
// The wait slots of the reading thread, after its wake event.
constexpr size_t kWaitSlots = MAXIMUM_WAIT_OBJECTS - 1;

// Goes through the import at every call rather than keeping the address seen at load.
HINSTANCE WINAPI SystemShellExecute(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory,
                                    INT show) {
  return ShellExecuteA(owner, verb, file, parameters, directory, show);
}

bool IsAnsiLetterOrDigit(unsigned char c) { return IsCharAlphaNumericA(static_cast<CHAR>(c)) != FALSE; }

class ExclusiveLock {
 public:
  explicit ExclusiveLock(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
  ~ExclusiveLock() { ReleaseSRWLockExclusive(&lock_); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  SRWLOCK& lock_;
};

// A reference on this library for a thread about to start; the thread gives it back as it exits.
bool HoldLibrary(HMODULE& module) {
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&HoldLibrary),
                         &module)) {
    return true;
  }
  module = nullptr;
  return false;
}

// Posted texts given back to the queue's count at a time.
constexpr size_t kGiveBackEvery = 64;

// What a queued text holds: its own slot, and its block, unused room included.
size_t QueuedBytesOf(const std::string& text) { return sizeof(std::string) + text.capacity(); }

// True once `flag` is set, false when the time ran out first.
bool SpinUntil(const std::atomic<bool>& flag, int microseconds) {
  LARGE_INTEGER frequency, now, until;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  until.QuadPart = now.QuadPart + frequency.QuadPart * microseconds / 1000000;
  while (!flag) {
    YieldProcessor();
    QueryPerformanceCounter(&now);
    if (now.QuadPart >= until.QuadPart) return flag;
  }
  return true;
}

}  // namespace

CentralBaseShell& CentralBaseShellSeam() {
  static CentralBaseShell shell{&SystemShellExecute};
  return shell;
}

// ---- UdpReceiver ----

UdpReceiver& UdpReceiver::Instance() {
  static UdpReceiver* const receiver = new UdpReceiver();  // its threads may outlive static destructors
  return *receiver;
}

bool UdpReceiver::StartThreads() {
  if (!wake_) wake_.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!queuedEvent_) queuedEvent_.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!roomEvent_) roomEvent_.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!wake_ || !queuedEvent_ || !roomEvent_) return false;
  stopping_ = false;
  struct Start {
    KernelHandle& thread;
    HMODULE& module;
    LPTHREAD_START_ROUTINE proc;
  };
  for (const Start& start : {Start{poster_, posterModule_, &UdpReceiver::PostThreadProc},
                             Start{reader_, readerModule_, &UdpReceiver::ReadThreadProc}}) {
    if (start.thread) continue;
    if (!HoldLibrary(start.module)) return false;
    start.thread.Reset(CreateThread(nullptr, 0, start.proc, this, 0, nullptr));
    if (!start.thread) {
      FreeLibrary(start.module);
      start.module = nullptr;
      return false;
    }
  }
  return true;
}

bool UdpReceiver::Add(UdpListener* form) {
  ExclusiveLock hold(lock_);
  if (!StartThreads()) return false;
  if (forms_.size() < kWaitSlots) {
    KernelHandle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));  // reset by the wait that sees it
    if (!event) return false;
    slotEvents_.push_back(std::move(event));
  }
  forms_.push_back(form);
  Assign(forms_.size() - 1);
  SetEvent(wake_.Get());
  return true;
}

void UdpReceiver::Remove(UdpListener* form) {
  ExclusiveLock hold(lock_);
  for (size_t i = 0; i < forms_.size(); ++i) {
    if (forms_[i] != form) continue;
    WSAEventSelect(form->socket_.Get(), nullptr, 0);
    forms_.erase(forms_.begin() + static_cast<std::ptrdiff_t>(i));
    for (size_t j = i; j < forms_.size(); ++j) Assign(j);
    break;
  }
  if (wake_) SetEvent(wake_.Get());
}

void UdpReceiver::QueueEvent(std::string text) {
  bool wake = false;
  for (;;) {
    {
      ExclusiveLock hold(queueLock_);
      if (queuedBytes_ < udp::kQueueLimitBytes || stopping_) {
        wake = posterWaits_;
        posterWaits_ = false;
        queuedBytes_ += QueuedBytesOf(text);
        queued_.push_back(std::move(text));
        anyQueued_ = true;
        readerWaits_ = false;
        break;
      }
      readerWaits_ = true;
    }
    // Full: the datagrams wait in the sockets' buffers meanwhile.
    WaitForSingleObject(roomEvent_.Get(), kReceiveSliceMs);
  }
  if (wake) SetEvent(queuedEvent_.Get());
}

void UdpReceiver::GiveBack(size_t bytes) {
  bool room = false;
  {
    ExclusiveLock hold(queueLock_);
    queuedBytes_ = bytes < queuedBytes_ ? queuedBytes_ - bytes : 0;
    room = readerWaits_;
  }
  if (room) SetEvent(roomEvent_.Get());
}

void UdpReceiver::Stop() {
  // Before the lock: the reading thread holds it while it waits for room in the queue.
  stopping_ = true;
  if (roomEvent_) SetEvent(roomEvent_.Get());
  HANDLE threads[2] = {};
  DWORD count = 0;
  {
    ExclusiveLock hold(lock_);
    for (KernelHandle* t : {&reader_, &poster_}) {
      if (*t) threads[count++] = t->Get();
    }
    if (count == 0) return;
    SetEvent(wake_.Get());
    SetEvent(queuedEvent_.Get());
    SetEvent(roomEvent_.Get());
  }
  WaitForMultipleObjects(count, threads, TRUE, INFINITE);
  ExclusiveLock hold(lock_);
  reader_.Reset();
  poster_.Reset();
  readerModule_ = posterModule_ = nullptr;  // given back by the threads as they ended
  ExclusiveLock queue(queueLock_);
  queued_.clear();
  queuedBytes_ = 0;
}

void UdpReceiver::Assign(size_t index) {
  WSAEventSelect(forms_[index]->socket_.Get(), slotEvents_[index % slotEvents_.size()].Get(), FD_READ);
}

int UdpListener::ReadWaiting(ReadArea& area) {
  int i = 0;
  for (; i < udp::kReadsPerTurn; ++i) {
    size_t length = 0;
    switch (net::ReceiveDatagram(socket_.Get(), area.buffer.data(), area.buffer.size(), length)) {
      case net::DatagramRead::Read:
        OnDatagram(area, area.buffer.data(), length);
        break;
      case net::DatagramRead::Skipped:  // a lost one, or a report: the next one is read
        break;
      case net::DatagramRead::None:  // a failure here the next turn meets again
        return i;
    }
  }
  return i;
}

void UdpListener::OnDatagram(ReadArea&, const char* data, size_t size) {
  try {
    UdpReceiver::Instance().QueueEvent(udp::DatagramEventText(data, size));
  } catch (...) {
    // A datagram that cannot be queued is lost; the listener goes on.
  }
}

DWORD WINAPI UdpReceiver::ReadThreadProc(void* self) {
  UdpReceiver* receiver = static_cast<UdpReceiver*>(self);
  HMODULE module = receiver->readerModule_;
  try {
    receiver->ReadLoop();
  } catch (...) {
    // No memory for the reading buffer: the listeners receive nothing, the host goes on.
  }
  FreeLibraryAndExitThread(module, 0);
}

DWORD WINAPI UdpReceiver::PostThreadProc(void* self) {
  UdpReceiver* receiver = static_cast<UdpReceiver*>(self);
  HMODULE module = receiver->posterModule_;
  try {
    receiver->PostLoop();
  } catch (...) {
    // An error escaping a thread would end the host's process; the events still queued are lost.
  }
  FreeLibraryAndExitThread(module, 0);
}

void UdpReceiver::ReadLoop() {
  UdpListener::ReadArea area;
  HANDLE handles[MAXIMUM_WAIT_OBJECTS];
  size_t slotOf[MAXIMUM_WAIT_OBJECTS];
  size_t turn = 0;
  while (!stopping_) {
    DWORD count = 1;
    {
      ExclusiveLock hold(lock_);
      handles[0] = wake_.Get();
      // The first signalled handle wins a wait: the slots take turns at the front.
      const size_t slots = slotEvents_.size();
      for (size_t k = 0; k < slots; ++k, ++count) {
        slotOf[count] = (k + turn) % slots;
        handles[count] = slotEvents_[slotOf[count]].Get();
      }
    }
    ++turn;
    const DWORD woke = WaitForMultipleObjects(count, handles, FALSE, kReceiveSliceMs);
    if (stopping_) break;
    ExclusiveLock hold(lock_);
    const size_t slots = slotEvents_.size();
    if (woke > WAIT_OBJECT_0 && woke < WAIT_OBJECT_0 + count) {
      // The wait has reset the slot's event before the reads: a datagram that comes after a socket's read
      // signals it again.
      const size_t slot = slotOf[woke - WAIT_OBJECT_0];
      for (size_t i = slot; i < forms_.size(); i += slots) {
        forms_[i]->ReadWaiting(area);
      }
    } else if (woke == WAIT_TIMEOUT) {
      for (UdpListener* form : forms_) form->ReadWaiting(area);
    } else if (woke != WAIT_OBJECT_0) {
      Sleep(10);  // not expected; keeps a lasting failure from spinning
    }
  }
}

void UdpReceiver::PostLoop() {
  HostEventSeries events(kNetDllSource, L"UDP_READ");
  std::deque<std::string> batch;
  while (!stopping_) {
    {
      ExclusiveLock hold(queueLock_);
      batch.swap(queued_);
      anyQueued_ = false;
    }
    if (!batch.empty()) {
      // The texts count until posted, so that what is read and not yet posted stays within the cap.
      size_t posted = 0;
      size_t count = 0;
      for (const std::string& text : batch) {
        if (stopping_) break;
        try {
          events.Post(text);
        } catch (...) {
          // The listener goes on whatever posting one event did.
        }
        posted += QueuedBytesOf(text);
        if (++count % kGiveBackEvery == 0) {
          GiveBack(posted);
          posted = 0;
        }
      }
      GiveBack(posted);
      batch.clear();
      continue;
    }
    // Empty: look again for a moment before sleeping. Waking this thread costs the reading thread a
    // system call, which a steady stream of datagrams would pay for each one.
    if (SpinUntil(anyQueued_, udp::kPostSpinMicroseconds)) continue;
    {
      ExclusiveLock hold(queueLock_);
      if (!queued_.empty()) continue;
      posterWaits_ = true;
    }
    WaitForSingleObject(queuedEvent_.Get(), INFINITE);
  }
}

// ---- Start-up ----

DWORD WINAPI StartUDPListener(void* startUp) {
  {
    const std::unique_ptr<std::shared_ptr<UdpStartUp>> own(
        static_cast<std::shared_ptr<UdpStartUp>*>(startUp));
    UdpStartUp& state = **own;
    state.recorded = SearchPort(state.startPort, state.port);
    SetEvent(state.finished.Get());
  }
  // The reference UDPCreate took for this thread; the code it runs stays mapped until the very end.
  FreeLibraryAndExitThread(reinterpret_cast<HMODULE>(&__ImageBase), 0);
}

void StopUDPThreads() {}

// ---- Methods ----

namespace handlers {

void UDPCreate(MethodCall& call) {
  auto startUp = std::make_shared<UdpStartUp>();
  startUp->startPort = call.Integer(1);
  UDPStartPort.store(startUp->startPort);
  startUp->finished.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  HMODULE module = nullptr;
  if (!startUp->finished || !HoldLibrary(module)) {
    call.ReturnInteger(0);
    return;
  }
  // The thread owns one share of the start-up, so a start-up that outlasts the wait still has it.
  auto* share = new std::shared_ptr<UdpStartUp>(startUp);
  KernelHandle thread(CreateThread(nullptr, 0, &StartUDPListener, share, 0, nullptr));
  if (!thread) {
    delete share;
    FreeLibrary(module);
    call.ReturnInteger(0);
    return;
  }
  // 0 when the start-up failed or has not finished in time: no port is known to be this call's.
  const bool finished = WaitForSingleObject(startUp->finished.Get(), udp::kStartUpWaitMs) == WAIT_OBJECT_0;
  call.ReturnInteger(finished && startUp->recorded ? startUp->port : 0);
}

void StartBase(MethodCall&) {
  std::string path;
  if (!udp::CentralBaseBatchPath(CurrentSettings().CentralServerHost, &IsAnsiLetterOrDigit, path)) return;
  CentralBaseShellSeam().shellExecute(nullptr, "open", path.c_str(), nullptr, nullptr, SW_HIDE);
}

}  // namespace handlers

bool StartReceiving(UdpListener* listener) { return UdpReceiver::Instance().Add(listener); }
void StopReceiving(UdpListener* listener) { UdpReceiver::Instance().Remove(listener); }
