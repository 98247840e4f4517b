// UDP messaging between workstations and the central base commands.
#include "network/UDPFUnit.h"

#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "component/services/HostEvents.h"
#include "component/services/Settings.h"
#include "network/HostNames.h"
#include "network/NetworkHandlers.h"
#include "network/portable/UdpMessages.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;  // this library's own module

std::atomic<int32_t> UDPStartPort{0};
std::atomic<TUDPForm*> UDPListenerForm{nullptr};
std::atomic<int32_t> UDPListenerPort{0};

namespace {

// A slice of the reading thread's wait: a signal missed for any reason costs a datagram at most this long.
constexpr DWORD kReceiveSliceMs = 1000;
// Datagrams read from one socket before the others get their turn.
constexpr int kReadsPerTurn = 64;
// How long UDPCreate waits for its start-up to record a port.
constexpr DWORD kStartUpWaitMs = 5000;
// The receive buffer asked for after the bind: a burst waits there until the reading thread gets to it, and
// the system default (about 200 KB) overflows under a burst of a few thousand datagrams.
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;
// What the events read and not yet posted may hold before the reads wait for the posts.
constexpr size_t kQueueLimitBytes = 64 * 1024 * 1024;
// How long the posting thread looks for more events before it sleeps.
constexpr int kPostSpinMicroseconds = 200;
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

// ---- TUDPForm ----

TUDPForm::TUDPForm() = default;

TUDPForm::~TUDPForm() {
  if (receiving_) UDPReceiver::Instance().Remove(this);
}

TUDPForm::BindResult TUDPForm::Activate() {
  if (!session_.Started()) return BindResult::Failed;
  socket_.Reset(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  if (!socket_) return BindResult::Failed;
  in_addr any{};
  any.s_addr = htonl(INADDR_ANY);
  const sockaddr_in local = net::MakeAddress(any, udp::SocketPort(defaultPort_));
  if (bind(socket_.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == SOCKET_ERROR) {
    return WSAGetLastError() == WSAEADDRINUSE ? BindResult::PortInUse : BindResult::Failed;
  }
  // The system may grant less (Linux caps it at net.core.rmem_max); the socket reports what it got.
  const int asked = kReceiveBufferBytes;
  setsockopt(socket_.Get(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&asked), sizeof(asked));
  if (!UDPReceiver::Instance().Add(this)) return BindResult::Failed;
  receiving_ = true;
  return BindResult::Bound;
}

uint16_t TUDPForm::BoundPort() const {
  sockaddr_in local{};
  int size = sizeof(local);
  if (!socket_ || getsockname(socket_.Get(), reinterpret_cast<sockaddr*>(&local), &size) != 0) {
    return 0;
  }
  return ntohs(local.sin_port);
}

bool TUDPForm::SendFrom(const sockaddr_in& to, const char* data, size_t size) const {
  if (!socket_) return false;
  return sendto(socket_.Get(), data, static_cast<int>(size), 0, reinterpret_cast<const sockaddr*>(&to),
                sizeof(to)) != SOCKET_ERROR;
}

void TUDPForm::ReadWaiting(char* buffer, size_t size, int limit) {
  for (int i = 0; i < limit; ++i) {
    // The socket does not block: the reading thread has tied it to an event.
    const int n = recvfrom(socket_.Get(), buffer, static_cast<int>(size), 0, nullptr, nullptr);
    if (n != SOCKET_ERROR) {
      IdUDPServer1UDPRead(buffer, static_cast<size_t>(n));
      continue;
    }
    switch (WSAGetLastError()) {
      case WSAEMSGSIZE:    // a datagram longer than the buffer: lost, the next one is read
      case WSAECONNRESET:  // an ICMP report about an earlier send from this socket
        continue;
      default:  // nothing more waiting (WSAEWOULDBLOCK), or a failure the next turn meets again
        return;
    }
  }
}

void TUDPForm::IdUDPServer1UDPRead(const char* data, size_t size) {
  try {
    UDPReceiver::Instance().QueueEvent(udp::DatagramEventText(data, size));
  } catch (...) {
    // A datagram that cannot be queued is lost; the listener goes on.
  }
}

// ---- UDPReceiver ----

UDPReceiver& UDPReceiver::Instance() {
  static UDPReceiver* const receiver = new UDPReceiver();  // its threads may outlive static destructors
  return *receiver;
}

bool UDPReceiver::StartThreads() {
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
  for (const Start& start : {Start{poster_, posterModule_, &UDPReceiver::PostThreadProc},
                             Start{reader_, readerModule_, &UDPReceiver::ReadThreadProc}}) {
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

bool UDPReceiver::Add(TUDPForm* form) {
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

void UDPReceiver::Remove(TUDPForm* form) {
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

void UDPReceiver::QueueEvent(std::string text) {
  bool wake = false;
  for (;;) {
    {
      ExclusiveLock hold(queueLock_);
      if (queuedBytes_ < kQueueLimitBytes || stopping_) {
        wake = posterWaits_;
        posterWaits_ = false;
        queuedBytes_ += text.size() + sizeof(std::string);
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

void UDPReceiver::Stop() {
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

void UDPReceiver::Assign(size_t index) {
  WSAEventSelect(forms_[index]->socket_.Get(), slotEvents_[index % slotEvents_.size()].Get(), FD_READ);
}

DWORD WINAPI UDPReceiver::ReadThreadProc(void* self) {
  UDPReceiver* receiver = static_cast<UDPReceiver*>(self);
  HMODULE module = receiver->readerModule_;
  try {
    receiver->ReadLoop();
  } catch (...) {
    // No memory for the reading buffer: the listeners receive nothing, the host goes on.
  }
  FreeLibraryAndExitThread(module, 0);
}

DWORD WINAPI UDPReceiver::PostThreadProc(void* self) {
  UDPReceiver* receiver = static_cast<UDPReceiver*>(self);
  HMODULE module = receiver->posterModule_;
  try {
    receiver->PostLoop();
  } catch (...) {
    // An error escaping a thread would end the host's process; the events still queued are lost.
  }
  FreeLibraryAndExitThread(module, 0);
}

void UDPReceiver::ReadLoop() {
  std::vector<char> buffer(udp::kReadBufferSize);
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
        forms_[i]->ReadWaiting(buffer.data(), buffer.size(), kReadsPerTurn);
      }
    } else if (woke == WAIT_TIMEOUT) {
      for (TUDPForm* form : forms_) form->ReadWaiting(buffer.data(), buffer.size(), kReadsPerTurn);
    } else if (woke != WAIT_OBJECT_0) {
      Sleep(10);  // not expected; keeps a lasting failure from spinning
    }
  }
}

void UDPReceiver::PostLoop() {
  std::deque<std::string> batch;
  while (!stopping_) {
    bool room = false;
    {
      ExclusiveLock hold(queueLock_);
      batch.swap(queued_);
      queuedBytes_ = 0;
      anyQueued_ = false;
      room = readerWaits_;
    }
    if (room) SetEvent(roomEvent_.Get());
    if (!batch.empty()) {
      for (const std::string& text : batch) {
        if (stopping_) break;
        try {
          PostHostEvent(kNetDllSource, L"UDP_READ", text);
        } catch (...) {
          // The listener goes on whatever posting one event did.
        }
      }
      batch.clear();
      continue;
    }
    // Empty: look again for a moment before sleeping. Waking this thread costs the reading thread a
    // system call, which a steady stream of datagrams would pay for each one.
    if (SpinUntil(anyQueued_, kPostSpinMicroseconds)) continue;
    {
      ExclusiveLock hold(queueLock_);
      if (!queued_.empty()) continue;
      posterWaits_ = true;
    }
    WaitForSingleObject(queuedEvent_.Get(), INFINITE);
  }
}

// ---- Start-up ----

namespace {

// The port search; true when a port was recorded.
bool SearchPort(int32_t start, int32_t& recorded) {
  for (int32_t i = 0; i < udp::kPortAttempts; ++i) {
    const int32_t port = static_cast<int32_t>(static_cast<uint32_t>(start) + static_cast<uint32_t>(i));
    auto form = std::make_unique<TUDPForm>();
    form->SetPort(port);
    const TUDPForm::BindResult result = form->Activate();
    if (result == TUDPForm::BindResult::Failed) return false;
    const bool last = i + 1 == udp::kPortAttempts;
    if (result == TUDPForm::BindResult::PortInUse && !last) continue;  // no one has seen it: released
    // The port really bound, which is the default port unless that lies outside 1..65535.
    recorded = result == TUDPForm::BindResult::Bound ? form->BoundPort() : form->DefaultPort();
    // A published holder is never freed: StopBase on the host's thread may still use the one before.
    UDPListenerForm.store(form.release());
    UDPListenerPort.store(recorded);
    return true;
  }
  return false;
}

}  // namespace

DWORD WINAPI StartUDPListener(void* startUp) {
  {
    const std::unique_ptr<std::shared_ptr<TUDPStartUp>> own(
        static_cast<std::shared_ptr<TUDPStartUp>*>(startUp));
    TUDPStartUp& state = **own;
    try {
      state.recorded = SearchPort(state.startPort, state.port);
    } catch (...) {
      // A start-up that cannot go on ends; the port keeps its earlier value.
    }
    SetEvent(state.finished.Get());
  }
  // The reference UDPCreate took for this thread; the code it runs stays mapped until the very end.
  FreeLibraryAndExitThread(reinterpret_cast<HMODULE>(&__ImageBase), 0);
}

// ---- Methods ----

namespace handlers {

void UDPCreate(MethodCall& call) {
  auto startUp = std::make_shared<TUDPStartUp>();
  startUp->startPort = call.Integer(1);
  UDPStartPort.store(startUp->startPort);
  startUp->finished.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  HMODULE module = nullptr;
  if (!startUp->finished || !HoldLibrary(module)) {
    call.ReturnInteger(0);
    return;
  }
  // The thread owns one share of the start-up, so a start-up that outlasts the wait still has it.
  auto* share = new std::shared_ptr<TUDPStartUp>(startUp);
  KernelHandle thread(CreateThread(nullptr, 0, &StartUDPListener, share, 0, nullptr));
  if (!thread) {
    delete share;
    FreeLibrary(module);
    call.ReturnInteger(0);
    return;
  }
  // 0 when the start-up failed or has not finished in time: no port is known to be this call's.
  const bool finished = WaitForSingleObject(startUp->finished.Get(), kStartUpWaitMs) == WAIT_OBJECT_0;
  call.ReturnInteger(finished && startUp->recorded ? startUp->port : 0);
}

void UDPSend(MethodCall& call) {
  const std::string message = call.Ansi(1);
  const int32_t port = call.Integer(2);
  const std::string host = call.Ansi(3);
  if (message.empty()) return;

  net::SocketSession session;
  if (!session.Started()) return;
  net::Socket client(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  if (!client) return;

  std::optional<in_addr> to;
  const bool broadcast = udp::IsBlank(host);
  if (broadcast) {
    to = in_addr{};
    to->s_addr = htonl(INADDR_BROADCAST);
  } else if (!udp::IsBlank(HostNameToIP(host))) {
    to = net::ResolveDestination(host);
  }
  if (!to) return;

  const sockaddr_in address = net::MakeAddress(*to, udp::SocketPort(port));
  BOOL on = TRUE;
  if (broadcast) {
    setsockopt(client.Get(), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof(on));
  }
  sendto(client.Get(), message.data(), static_cast<int>(message.size()), 0,
         reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  if (broadcast) {
    BOOL off = FALSE;
    setsockopt(client.Get(), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&off), sizeof(off));
  }
}

void StopBase(MethodCall&) {
  TUDPForm* form = UDPListenerForm.load();
  if (form == nullptr) return;
  net::SocketSession session;
  if (!session.Started()) return;
  const std::optional<in_addr> server = net::ResolveDestination(CurrentSettings().CentralServerHost);
  if (!server) return;
  const sockaddr_in to = net::MakeAddress(*server, udp::kCentralStopPort);
  form->SendFrom(to, udp::kStopDatagram.data(), udp::kStopDatagram.size());
}

void StartBase(MethodCall&) {
  std::string path;
  if (!udp::CentralBaseBatchPath(CurrentSettings().CentralServerHost, &IsAnsiLetterOrDigit, path)) return;
  CentralBaseShellSeam().shellExecute(nullptr, "open", path.c_str(), nullptr, nullptr, SW_HIDE);
}

}  // namespace handlers
