// UDP messaging between workstations and the central base commands.
#include "network/UDPFUnit.h"

#include <shellapi.h>

#include <string>
#include <vector>

#include "component/services/HostEvents.h"
#include "component/services/Settings.h"
#include "network/HostNames.h"
#include "network/NetworkHandlers.h"
#include "network/portable/UdpMessages.h"

std::atomic<int32_t> UDPStartPort{0};
std::atomic<TUDPForm*> UDPListenerForm{nullptr};
std::atomic<int32_t> UDPListenerPort{0};

namespace {

constexpr uint32_t kReceiveSliceMs = 1000;
constexpr DWORD kUdpCreateWaitMs = 250;

// Goes through the import at every call rather than keeping the address seen at load.
HINSTANCE WINAPI SystemShellExecute(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory,
                                    INT show) {
  return ShellExecuteA(owner, verb, file, parameters, directory, show);
}

}  // namespace

CentralBaseShell& CentralBaseShellSeam() {
  static CentralBaseShell shell{&SystemShellExecute};
  return shell;
}

// ---- TUDPForm ----

TUDPForm::TUDPForm() = default;

TUDPForm::~TUDPForm() {
  stopping_ = true;
  if (thread_) WaitForSingleObject(thread_.Get(), INFINITE);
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
  const DWORD slice = kReceiveSliceMs;
  setsockopt(socket_.Get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&slice), sizeof(slice));
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&TUDPForm::ReceiveThread), &module_)) {
    module_ = nullptr;
    return BindResult::Failed;
  }
  thread_.Reset(CreateThread(nullptr, 0, &TUDPForm::ReceiveThread, this, 0, nullptr));
  if (!thread_) {
    FreeLibrary(module_);
    module_ = nullptr;
    return BindResult::Failed;
  }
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

DWORD WINAPI TUDPForm::ReceiveThread(void* self) {
  TUDPForm* form = static_cast<TUDPForm*>(self);
  HMODULE module = form->module_;
  form->ReceiveLoop();
  FreeLibraryAndExitThread(module, 0);
}

void TUDPForm::ReceiveLoop() {
  std::vector<char> buffer(udp::kReadBufferSize);
  while (!stopping_) {
    // Blocks for one slice at most (the socket's receive time-out).
    const int n =
        recvfrom(socket_.Get(), buffer.data(), static_cast<int>(buffer.size()), 0, nullptr, nullptr);
    if (n != SOCKET_ERROR) {
      IdUDPServer1UDPRead(buffer.data(), static_cast<size_t>(n));
      continue;
    }
    switch (WSAGetLastError()) {
      case WSAETIMEDOUT:   // an empty slice
      case WSAEMSGSIZE:    // a datagram longer than the buffer: lost, the loop goes on
      case WSAECONNRESET:  // an ICMP report about an earlier send from this socket
        break;
      default:
        Sleep(10);  // not expected on a bound socket; keeps a lasting failure from spinning
        break;
    }
  }
}

void TUDPForm::IdUDPServer1UDPRead(const char* data, size_t size) {
  try {
    PostHostEvent(kNetDllSource, L"UDP_READ", udp::DatagramEventText(data, size));
  } catch (...) {
    // The listener goes on whatever posting one event did.
  }
}

// ---- Start-up ----

DWORD WINAPI StartUDPListener(void*) {
  try {
    const int32_t start = UDPStartPort.load();
    for (int32_t i = 0; i < udp::kPortAttempts; ++i) {
      const int32_t port = static_cast<int32_t>(static_cast<uint32_t>(start) + static_cast<uint32_t>(i));
      TUDPForm* form = new TUDPForm();
      form->SetPort(port);
      const TUDPForm::BindResult result = form->Activate();
      if (result == TUDPForm::BindResult::Failed) {
        delete form;
        return 0;
      }
      const bool last = i + 1 == udp::kPortAttempts;
      if (result == TUDPForm::BindResult::PortInUse && !last) {
        delete form;  // no one has seen it: release its socket right away
        continue;
      }
      // A published holder is never freed: StopBase on the host's thread may still use the one before.
      UDPListenerForm.store(form);
      // The port really bound, which is the default port unless that lies outside 1..65535.
      UDPListenerPort.store(result == TUDPForm::BindResult::Bound ? form->BoundPort() : form->DefaultPort());
      return 0;
    }
  } catch (...) {
    // A start-up that cannot go on ends; the port keeps its earlier value.
  }
  return 0;
}

// ---- Methods ----

namespace handlers {

void UDPCreate(MethodCall& call) {
  UDPStartPort.store(call.Integer(1));
  // The start-up runs on its own: its handle is closed at once.
  // NOLINTNEXTLINE(bugprone-unused-raii): the owner is meant to close the handle right here
  KernelHandle(CreateThread(nullptr, 0, &StartUDPListener, nullptr, 0, nullptr));
  Sleep(kUdpCreateWaitMs);
  call.ReturnInteger(UDPListenerPort.load());
}

void UDPSend(MethodCall& call) {
  const std::string message = call.Ansi(1);
  const int32_t port = call.Integer(2);
  const std::string host = call.Ansi(3);
  if (message.empty()) return;

  net::WinsockSession session;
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
  net::WinsockSession session;
  if (!session.Started()) return;
  const std::optional<in_addr> server = net::ResolveDestination(CurrentSettings().CentralServerHost);
  if (!server) return;
  const sockaddr_in to = net::MakeAddress(*server, udp::kCentralStopPort);
  form->SendFrom(to, udp::kStopDatagram.data(), udp::kStopDatagram.size());
}

void StartBase(MethodCall&) {
  std::string path;
  if (!udp::CentralBaseBatchPath(CurrentSettings().CentralServerHost, path)) return;
  CentralBaseShellSeam().shellExecute(nullptr, "open", path.c_str(), nullptr, nullptr, SW_HIDE);
}

}  // namespace handlers
