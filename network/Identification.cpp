// Where and under whom the host runs: the local address, lookups between names and addresses, the
// account of the host process and the user of the first occupied desktop session.
#include <windows.h>
#include <wtsapi32.h>

#include <cstring>
#include <string>

#include "binding/WinHandles.h"
#include "network/HostNames.h"
#include "network/NetworkHandlers.h"
#include "network/Sockets.h"

namespace {

constexpr WORD kSocketsVersion = MAKEWORD(1, 1);

std::string Dotted(const char* address) {
  in_addr a{};
  std::memcpy(&a, address, sizeof(a));
  return inet_ntoa(a);
}

bool IsIPv4Entry(const hostent* entry) {
  return entry != nullptr && entry->h_addrtype == AF_INET && entry->h_length == 4 &&
         entry->h_addr_list != nullptr;
}

// The first address of the local host, or "".
std::string LocalIPAddress() {
  net::SocketSession session(kSocketsVersion);
  if (!session.Started()) return std::string();
  char name[128] = {};
  if (gethostname(name, sizeof(name)) != 0) return std::string();
  const hostent* entry = gethostbyname(name);
  if (!IsIPv4Entry(entry) || entry->h_addr_list[0] == nullptr) return std::string();
  return Dotted(entry->h_addr_list[0]);
}

// The official name of a dotted address, or "".
std::string IPToHostName(const std::string& address) {
  net::SocketSession session(kSocketsVersion);
  if (!session.Started()) return std::string();
  const unsigned long raw = inet_addr(address.c_str());
  const hostent* entry = gethostbyaddr(reinterpret_cast<const char*>(&raw), 4, AF_INET);
  if (entry == nullptr || entry->h_name == nullptr) return std::string();
  return entry->h_name;
}

// The account of the calling thread, or "" when it cannot be read.
std::string AccountName() {
  char name[255] = {};
  DWORD size = sizeof(name);
  if (!GetUserNameA(name, &size)) return std::string();
  return std::string(name, strnlen(name, sizeof(name)));
}

// Text that the terminal services hand out and take back with WTSFreeMemory.
struct WtsTextTraits {
  using Handle = LPSTR;
  static Handle Empty() { return nullptr; }
  static bool IsEmpty(Handle text) { return text == nullptr; }
  static void Close(Handle text) { WTSFreeMemory(text); }
};

// The user of the lowest-numbered occupied session among 0 to 10, or "".
std::string FirstSessionUser() {
  for (DWORD session = 0; session <= 10; ++session) {
    Owned<WtsTextTraits> buffer;
    DWORD bytes = 0;
    if (!WTSQuerySessionInformationA(WTS_CURRENT_SERVER_HANDLE, session, WTSUserName, buffer.Out(), &bytes))
      continue;
    std::string user;
    if (buffer && bytes > 1) user.assign(buffer.Get(), strnlen(buffer.Get(), bytes));
    if (!user.empty()) return user;
  }
  return std::string();
}

}  // namespace

namespace handlers {

void IP2Name(MethodCall& call) { call.ReturnText(IPToHostName(call.Ansi(1))); }
void Name2IP(MethodCall& call) { call.ReturnText(HostNameToIP(call.Ansi(1))); }
void LocalIP(MethodCall& call) { call.ReturnText(LocalIPAddress()); }
void NetUser(MethodCall& call) { call.ReturnText(AccountName()); }
void DesktopUser(MethodCall& call) { call.ReturnText(FirstSessionUser()); }

}  // namespace handlers
