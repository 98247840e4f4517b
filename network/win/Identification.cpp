// Where and under whom the host runs, on Windows: the local address, the name of an address, the account
// of the host process and the user of the first occupied desktop session.
#include "network/Identification.h"

#include <windows.h>
#include <wtsapi32.h>

#include <cstring>
#include <string>

#include "binding/win/WinHandles.h"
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

// Text that the terminal services hand out and take back with WTSFreeMemory.
struct WtsTextTraits {
  using Handle = LPSTR;
  static Handle Empty() { return nullptr; }
  static bool IsEmpty(Handle text) { return text == nullptr; }
  static void Close(Handle text) { WTSFreeMemory(text); }
};

}  // namespace

std::string LocalIPAddress() {
  net::SocketSession session(kSocketsVersion);
  if (!session.Started()) return std::string();
  char name[128] = {};
  if (gethostname(name, sizeof(name)) != 0) return std::string();
  const hostent* entry = gethostbyname(name);
  if (!IsIPv4Entry(entry) || entry->h_addr_list[0] == nullptr) return std::string();
  return Dotted(entry->h_addr_list[0]);
}

std::string IPToHostName(const std::string& address) {
  net::SocketSession session(kSocketsVersion);
  if (!session.Started()) return std::string();
  const unsigned long raw = inet_addr(address.c_str());
  const hostent* entry = gethostbyaddr(reinterpret_cast<const char*>(&raw), 4, AF_INET);
  if (entry == nullptr || entry->h_name == nullptr) return std::string();
  return entry->h_name;
}

// The account of the calling thread.
std::string AccountName() {
  char name[255] = {};
  DWORD size = sizeof(name);
  if (!GetUserNameA(name, &size)) return std::string();
  return std::string(name, strnlen(name, sizeof(name)));
}

// The user of the lowest-numbered occupied session among 0 to 10.
std::string DesktopSessionUser() {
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
