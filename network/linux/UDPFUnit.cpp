// UDP messaging between workstations and the central base commands, on Linux.
#include "network/linux/UDPFUnit.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "component/services/HostEvents.h"
#include "component/services/Settings.h"
#include "network/HostNames.h"
#include "network/NetworkHandlers.h"
#include "network/linux/LibraryHold.h"
#include "network/portable/UdpMessages.h"

std::atomic<int32_t> UDPStartPort{0};
std::atomic<TUDPForm*> UDPListenerForm{nullptr};
std::atomic<int32_t> UDPListenerPort{0};

namespace {

// Datagrams read from one socket before the others get their turn.
constexpr int kReadsPerTurn = 64;
// Sockets with data that one wait reports.
constexpr int kReadyAtOnce = 64;
// How long UDPCreate waits for its start-up to record a port.
constexpr auto kStartUpWait = std::chrono::milliseconds(5000);
// The receive buffer asked for after the bind: a burst waits there until the reading thread gets to it, and
// the system default (about 200 KB) overflows under a burst of a few thousand datagrams.
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;
// What the events read and not yet posted may hold before the reads wait for the posts.
constexpr size_t kQueueLimitBytes = 64 * 1024 * 1024;
// How long the posting thread looks for more events before it sleeps.
constexpr auto kPostSpin = std::chrono::microseconds(200);

// True once `flag` is set, false when the time ran out first.
bool SpinUntil(const std::atomic<bool>& flag, std::chrono::microseconds spin) {
  const auto until = std::chrono::steady_clock::now() + spin;
  while (!flag) {
    if (std::chrono::steady_clock::now() >= until) return flag;
  }
  return true;
}

}  // namespace

void DescriptorTraits::Close(Handle fd) { close(fd); }

// ---- TUDPForm ----

TUDPForm::TUDPForm() = default;

TUDPForm::~TUDPForm() {
  if (receiving_) UDPReceiver::Instance().Remove(this);
}

TUDPForm::BindResult TUDPForm::Activate() {
  socket_.Reset(net::OpenSocket(SOCK_DGRAM, IPPROTO_UDP));
  if (!socket_) return BindResult::Failed;
  in_addr any{};
  any.s_addr = htonl(INADDR_ANY);
  const sockaddr_in local = net::MakeAddress(any, udp::SocketPort(defaultPort_));
  if (bind(socket_.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
    return errno == EADDRINUSE ? BindResult::PortInUse : BindResult::Failed;
  }
  // Past net.core.rmem_max only with the right to administer the network; the socket reports what it got.
  const int asked = kReceiveBufferBytes;
  if (setsockopt(socket_.Get(), SOL_SOCKET, SO_RCVBUFFORCE, &asked, sizeof(asked)) != 0) {
    setsockopt(socket_.Get(), SOL_SOCKET, SO_RCVBUF, &asked, sizeof(asked));
  }
  if (!UDPReceiver::Instance().Add(this)) return BindResult::Failed;
  receiving_ = true;
  return BindResult::Bound;
}

bool TUDPForm::SendFrom(const sockaddr_in& to, const char* data, size_t size) const {
  if (!socket_) return false;
  return sendto(socket_.Get(), data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                sizeof(to)) >= 0;
}

void TUDPForm::ReadWaiting(char* buffer, size_t size, int limit) {
  for (int i = 0; i < limit; ++i) {
    // MSG_TRUNC: the datagram's whole length, so that one longer than the buffer shows.
    const ssize_t n = recv(socket_.Get(), buffer, size, MSG_DONTWAIT | MSG_TRUNC);
    if (n >= 0) {
      if (static_cast<size_t>(n) <= size) IdUDPServer1UDPRead(buffer, static_cast<size_t>(n));
      continue;  // a longer one is lost and the next one read
    }
    switch (errno) {
      case EINTR:
      case ECONNREFUSED:  // an ICMP report about an earlier send from this socket
        continue;
      default:  // nothing more waiting (EAGAIN), or a failure the next turn meets again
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
  static UDPReceiver* const receiver = new UDPReceiver();  // its threads outlive static destructors
  return *receiver;
}

bool UDPReceiver::StartThreads() {
  if (reader_.joinable() && poster_.joinable()) return true;
  if (!epoll_) epoll_.Reset(epoll_create1(EPOLL_CLOEXEC));
  if (!epoll_) return false;
  // From here on the threads run code of the library until the process ends.
  if (!libhold::Pin()) return false;
  try {
    if (!poster_.joinable()) {
      poster_ = std::thread([this] {
        try {
          PostLoop();
        } catch (...) {
          // An error escaping a thread would end the host's process; the events still queued are lost.
        }
      });
    }
    if (!reader_.joinable()) {
      reader_ = std::thread([this] {
        try {
          ReadLoop();
        } catch (...) {
          // No memory for the reading buffer: the listeners receive nothing, the host goes on.
        }
      });
    }
  } catch (...) {
    return false;  // no thread could be made; a later listener tries again
  }
  return true;
}

bool UDPReceiver::Add(TUDPForm* form) {
  const std::lock_guard<std::mutex> hold(lock_);
  if (!StartThreads()) return false;
  epoll_event watch{};
  watch.events = EPOLLIN;
  watch.data.ptr = form;
  if (epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, form->socket_.Get(), &watch) != 0) return false;
  try {
    forms_.insert(form);
  } catch (...) {
    epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, form->socket_.Get(), nullptr);
    return false;
  }
  return true;
}

void UDPReceiver::Remove(TUDPForm* form) {
  const std::lock_guard<std::mutex> hold(lock_);
  if (forms_.erase(form) == 0) return;
  epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, form->socket_.Get(), nullptr);
}

void UDPReceiver::QueueEvent(std::string text) {
  bool wake = false;
  {
    std::unique_lock<std::mutex> hold(queueLock_);
    if (queuedBytes_ >= kQueueLimitBytes) {
      // Full: the datagrams wait in the sockets' buffers meanwhile.
      readerWaits_ = true;
      roomSignal_.wait(hold, [this] { return queuedBytes_ < kQueueLimitBytes; });
    }
    readerWaits_ = false;
    wake = posterWaits_;
    posterWaits_ = false;
    queuedBytes_ += text.size() + sizeof(std::string);
    queued_.push_back(std::move(text));
    anyQueued_ = true;
  }
  if (wake) queuedSignal_.notify_one();
}

void UDPReceiver::ReadLoop() {
  std::vector<char> buffer(udp::kReadBufferSize);
  epoll_event ready[kReadyAtOnce];
  for (;;) {
    // Level-triggered: nothing that arrives is missed, so the wait needs no end of its own.
    const int n = epoll_wait(epoll_.Get(), ready, kReadyAtOnce, -1);
    if (n < 0 && errno != EINTR) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // not expected; no spinning on it
      continue;
    }
    const std::lock_guard<std::mutex> hold(lock_);
    // A socket with data left after its turn is reported again by the next wait: each gets its turn.
    for (int i = 0; i < n; ++i) {
      TUDPForm* form = static_cast<TUDPForm*>(ready[i].data.ptr);
      if (forms_.count(form) == 0) continue;  // removed since the wait
      form->ReadWaiting(buffer.data(), buffer.size(), kReadsPerTurn);
    }
  }
}

void UDPReceiver::PostLoop() {
  std::deque<std::string> batch;
  for (;;) {
    bool room = false;
    {
      const std::lock_guard<std::mutex> hold(queueLock_);
      batch.swap(queued_);
      queuedBytes_ = 0;
      anyQueued_ = false;
      room = readerWaits_;
    }
    if (room) roomSignal_.notify_one();
    if (!batch.empty()) {
      for (const std::string& text : batch) {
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
    if (SpinUntil(anyQueued_, kPostSpin)) continue;
    std::unique_lock<std::mutex> hold(queueLock_);
    if (!queued_.empty()) continue;
    posterWaits_ = true;
    queuedSignal_.wait(hold, [this] { return !queued_.empty(); });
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

// The thread of one listener start-up. It holds a reference on the library, which the C library gives
// back once the thread has ended.
void StartUDPListener(const std::shared_ptr<TUDPStartUp>& startUp) {
  bool recorded = false;
  int32_t port = 0;
  try {
    recorded = SearchPort(startUp->startPort, port);
  } catch (...) {
    // A start-up that cannot go on ends; the port keeps its earlier value.
  }
  const std::lock_guard<std::mutex> hold(startUp->lock);
  startUp->recorded = recorded;
  startUp->port = port;
  startUp->finished = true;
  startUp->signal.notify_all();
}

}  // namespace

// ---- Methods ----

namespace handlers {

void UDPCreate(MethodCall& call) {
  auto startUp = std::make_shared<TUDPStartUp>();
  startUp->startPort = call.Integer(1);
  UDPStartPort.store(startUp->startPort);
  void* library = libhold::Hold();
  if (library == nullptr) {
    call.ReturnInteger(0);
    return;
  }
  try {
    // The thread owns one share of the start-up, so a start-up that outlasts the wait still has it.
    std::thread([startUp, library] {
      // Given back after the thread's end; should that not be arranged, the library stays loaded.
      libhold::ReleaseAtThreadExit(library);
      StartUDPListener(startUp);
    }).detach();
  } catch (...) {
    libhold::Release(library);
    call.ReturnInteger(0);
    return;
  }
  // 0 when the start-up failed or has not finished in time: no port is known to be this call's.
  std::unique_lock<std::mutex> hold(startUp->lock);
  const bool finished = startUp->signal.wait_for(hold, kStartUpWait, [&] { return startUp->finished; });
  call.ReturnInteger(finished && startUp->recorded ? startUp->port : 0);
}

void UDPSend(MethodCall& call) {
  const std::string message = call.Ansi(1);
  const int32_t port = call.Integer(2);
  const std::string host = call.Ansi(3);
  if (message.empty()) return;

  net::Socket client(net::OpenSocket(SOCK_DGRAM, IPPROTO_UDP));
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
  const int on = 1;
  if (broadcast) setsockopt(client.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
  sendto(client.Get(), message.data(), message.size(), MSG_NOSIGNAL,
         reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  if (broadcast) {
    const int off = 0;
    setsockopt(client.Get(), SOL_SOCKET, SO_BROADCAST, &off, sizeof(off));
  }
}

void StopBase(MethodCall&) {
  TUDPForm* form = UDPListenerForm.load();
  if (form == nullptr) return;
  const std::optional<in_addr> server = net::ResolveDestination(CurrentSettings().CentralServerHost);
  if (!server) return;
  const sockaddr_in to = net::MakeAddress(*server, udp::kCentralStopPort);
  form->SendFrom(to, udp::kStopDatagram.data(), udp::kStopDatagram.size());
}

// No remote start on Linux: the central base's batch file on its Windows share has no meaning here.
void StartBase(MethodCall&) {}

}  // namespace handlers
