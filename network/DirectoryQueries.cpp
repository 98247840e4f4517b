// DomainUserInfo and GetDomainComputersFromOrg: one LDAP conversation each with a Windows domain's
// directory server on TCP port 389. The values come in UTF-8 and are given in the ANSI code page, which on
// Linux is UTF-8 itself.
#include <functional>
#include <string>

#include "binding/NarrowText.h"
#include "network/LdapConnection.h"
#include "network/NetworkHandlers.h"
#include "network/Sockets.h"
#include "network/portable/LdapQueries.h"

namespace {

constexpr uint16_t kLdapPort = 389;

// The whole conversation; no entries when the server cannot be reached.
std::vector<ldap::Entry> QueryDirectory(const std::string& server, const std::string& user,
                                        const std::string& password, const ldap::SearchRequest& search) {
  net::SocketSession session;
  if (!session.Started()) return {};
  return directory::QueryDirectory(server, kLdapPort, user, password, search);
}

std::string Utf8ToNarrow(const std::string& utf8) { return ToNarrow(CodePageToWide(utf8, kUtf8CodePage)); }

std::string NarrowToUtf8(const std::string& ansi) { return WideToCodePage(FromNarrow(ansi), kUtf8CodePage); }

// The labels are Windows-1251 inside the library, as every literal text of it.
std::string LabelToNarrow(const std::string& label) { return LiteralToNarrow(label); }

std::string Parameter(const MethodCall& call, int n) { return ldap::TrimControls(call.Narrow(n)); }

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
  call.ReturnText(ldap::UserInfoLines(entries, Utf8ToNarrow, LabelToNarrow));
}

void GetDomainComputersFromOrg(MethodCall& call) {
  const std::string server = Parameter(call, 1);
  const std::string domain = Parameter(call, 2);
  const std::string user = Parameter(call, 3);
  const std::string password = Parameter(call, 4);
  const std::string organisation = ldap::TrimControls(NarrowToUtf8(Parameter(call, 5)));
  const std::vector<ldap::Entry> entries =
      QueryDirectory(server, user, password, ldap::OrgComputersSearch(domain, organisation));
  call.ReturnText(ldap::ComputerNameLines(entries));
}

}  // namespace handlers
