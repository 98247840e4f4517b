// DomainUserInfo and GetDomainComputersFromOrg: one LDAP conversation each with a Windows domain's
// directory server on TCP port 389.
#include <windows.h>

#include <string>

#include "binding/AnsiText.h"
#include "network/NetworkHandlers.h"
#include "network/Sockets.h"
#include "network/portable/LdapClient.h"
#include "network/portable/LdapQueries.h"

namespace {

constexpr uint16_t kLdapPort = 389;
constexpr uint32_t kReadTimeoutMs = 60000;

class WinsockTransport : public ldap::Transport {
 public:
  explicit WinsockTransport(SOCKET s) : socket_(s) {}

  bool Send(const uint8_t* data, size_t size) override {
    while (size > 0) {
      const int chunk = size > 0x10000 ? 0x10000 : static_cast<int>(size);
      const int sent = send(socket_, reinterpret_cast<const char*>(data), chunk, 0);
      if (sent <= 0) return false;
      data += sent;
      size -= static_cast<size_t>(sent);
    }
    return true;
  }

  long Receive(uint8_t* buffer, size_t capacity) override {
    if (net::WaitReadable(socket_, kReadTimeoutMs) != 1) return -1;
    const int want = capacity > 0x10000 ? 0x10000 : static_cast<int>(capacity);
    const int got = recv(socket_, reinterpret_cast<char*>(buffer), want, 0);
    return got == SOCKET_ERROR ? -1 : got;
  }

 private:
  SOCKET socket_;
};

// The whole conversation; no entries when the server cannot be reached.
std::vector<ldap::Entry> QueryDirectory(const std::string& server, const std::string& user,
                                        const std::string& password, const ldap::SearchRequest& search) {
  net::WinsockSession session;
  if (!session.Started()) return {};
  const std::optional<in_addr> address = net::ResolveDestination(server);
  if (!address) return {};
  net::Socket connection(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!connection) return {};
  const sockaddr_in peer = net::MakeAddress(*address, kLdapPort);
  if (connect(connection.Get(), reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) != 0) return {};
  WinsockTransport transport(connection.Get());
  return ldap::BindAndSearch(transport, user, password, search).entries;
}

std::string Utf8ToAnsi(const std::string& utf8) { return ToAnsi(CodePageToWide(utf8, kUtf8CodePage)); }

std::string AnsiToUtf8(const std::string& ansi) { return WideToCodePage(FromAnsi(ansi), kUtf8CodePage); }

std::string Parameter(const MethodCall& call, int n) { return ldap::TrimControls(call.Ansi(n)); }

}  // namespace

namespace handlers {

void DomainUserInfo(MethodCall& call) {
  const std::string server = Parameter(call, 1);
  const std::string domain = Parameter(call, 2);
  const std::string user = Parameter(call, 3);
  const std::string password = Parameter(call, 4);
  const std::string account = Parameter(call, 5);
  const std::vector<ldap::Entry> entries =
      QueryDirectory(server, user, password, ldap::UserInfoSearch(domain, account));
  call.ReturnText(ldap::UserInfoLines(entries, Utf8ToAnsi));
}

void GetDomainComputersFromOrg(MethodCall& call) {
  const std::string server = Parameter(call, 1);
  const std::string domain = Parameter(call, 2);
  const std::string user = Parameter(call, 3);
  const std::string password = Parameter(call, 4);
  const std::string organisation = ldap::TrimControls(AnsiToUtf8(Parameter(call, 5)));
  const std::vector<ldap::Entry> entries =
      QueryDirectory(server, user, password, ldap::OrgComputersSearch(domain, organisation));
  call.ReturnText(ldap::ComputerNameLines(entries));
}

}  // namespace handlers
