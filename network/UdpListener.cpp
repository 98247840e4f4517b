// UDP messaging between workstations, the part that is the same on every system: the listener holder, the
// port search, and the methods that send.
#include "network/UdpListener.h"

#include <memory>
#include <optional>
#include <string>

#include "network/HostNames.h"
#include "network/NetworkHandlers.h"
#include "network/portable/UdpMessages.h"
#include "services/Settings.h"
std::atomic<int32_t> UDPStartPort{0};
std::atomic<UdpListener*> UDPLastListener{nullptr};
std::atomic<int32_t> UDPListenerPort{0};

namespace {

// The receive buffer asked for after the bind: a burst waits there until the reading thread gets to it, and
// the system default (about 200 KB) overflows under a burst of a few thousand datagrams.
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;

}  // namespace

// ---- UdpListener ----

UdpListener::UdpListener() = default;

UdpListener::~UdpListener() {
  if (receiving_) StopReceiving(this);
}

UdpListener::BindResult UdpListener::Activate() {
  if (!session_.Started()) return BindResult::Failed;
  socket_.Reset(net::OpenSocket(SOCK_DGRAM, IPPROTO_UDP));
  if (!socket_) return BindResult::Failed;
  in_addr any{};
  any.s_addr = htonl(INADDR_ANY);
  const sockaddr_in local = net::MakeAddress(any, udp::SocketPort(defaultPort_));
  if (bind(socket_.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
    return net::AddressInUse() ? BindResult::PortInUse : BindResult::Failed;
  }
  net::AskReceiveBuffer(socket_.Get(), kReceiveBufferBytes);
  if (!StartReceiving(this)) return BindResult::Failed;
  receiving_ = true;
  return BindResult::Bound;
}

bool UdpListener::SendFrom(const sockaddr_in& to, const char* data, size_t size) const {
  if (!socket_) return false;
  return net::SendDatagram(socket_.Get(), to, data, size);
}

// ---- Start-up ----

bool SearchPort(int32_t start, int32_t& recorded) noexcept {
  try {
    for (int32_t i = 0; i < udp::kPortAttempts; ++i) {
      const int32_t port = static_cast<int32_t>(static_cast<uint32_t>(start) + static_cast<uint32_t>(i));
      auto form = std::make_unique<UdpListener>();
      form->SetPort(port);
      const UdpListener::BindResult result = form->Activate();
      if (result == UdpListener::BindResult::Failed) return false;
      const bool last = i + 1 == udp::kPortAttempts;
      if (result == UdpListener::BindResult::PortInUse && !last) continue;  // no one has seen it: released
      // The port really bound, which is the default port unless that lies outside 1..65535.
      recorded = result == UdpListener::BindResult::Bound ? form->BoundPort() : form->DefaultPort();
      // A published holder is never freed: StopBase on the host's thread may still use the one before.
      UDPLastListener.store(form.release());
      UDPListenerPort.store(recorded);
      return true;
    }
  } catch (...) {
    // A start-up that cannot go on ends; the port keeps its earlier value.
  }
  return false;
}

// ---- Methods ----

namespace handlers {

void UDPSend(MethodCall& call) {
  const std::string message = call.Narrow(1);
  const int32_t port = call.Integer(2);
  const std::string host = call.Narrow(3);
  if (message.empty()) return;

  net::SocketSession session;
  if (!session.Started()) return;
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
  if (broadcast) {
    setsockopt(client.Get(), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof(on));
  }
  net::SendDatagram(client.Get(), address, message.data(), message.size());
  if (broadcast) {
    const int off = 0;
    setsockopt(client.Get(), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&off), sizeof(off));
  }
}

void StopBase(MethodCall&) {
  UdpListener* form = UDPLastListener.load();
  if (form == nullptr) return;
  net::SocketSession session;
  if (!session.Started()) return;
  const std::optional<in_addr> server = net::ResolveDestination(CurrentSettings().CentralServerHost);
  if (!server) return;
  const sockaddr_in to = net::MakeAddress(*server, udp::kCentralStopPort);
  form->SendFrom(to, udp::kStopDatagram.data(), udp::kStopDatagram.size());
}

}  // namespace handlers
