// DomainUserInfo and GetDomainComputersFromOrg through the host, against the test directory server that
// scripts/with-slapd.sh starts (its loopback address in V8UZI_LDAP_SERVER) with tests/fixtures/ldap.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <string>

#include "host/lib/EmulatedHost.h"
#include "tests/support/TestSupport.h"

namespace {

std::wstring ServerAddress() {
  const char* value = std::getenv("V8UZI_LDAP_SERVER");
  return value != nullptr ? host::FromUtf8(value) : std::wstring();
}

// Whether something accepts TCP connections on port 389 of 127.0.0.n.
#if defined(_WIN32)
bool Accepts389(int n) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return true;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(389);
  to.sin_addr.s_addr = htonl(0x7F000000u | static_cast<u_long>(n));
  const bool accepted = connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
  closesocket(s);
  WSACleanup();
  return accepted;
}
#else
bool Accepts389(int n) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (s < 0) return true;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(389);
  to.sin_addr.s_addr = htonl(0x7F000000u | static_cast<uint32_t>(n));
  const bool accepted = connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
  close(s);
  return accepted;
}
#endif

// A loopback address on which nothing accepts connections to port 389.
std::wstring SilentAddress() {
  for (int n = 250; n > 200; --n) {
    if (!Accepts389(n)) return L"127.0.0." + std::to_wstring(n);
  }
  return std::wstring();
}

// Where the systems differ: Windows gives texts in its ANSI code page (1251 here), which lacks some
// characters and takes the bytes of a computer's name one by one; Linux gives UTF-8, which has them all
// and reads those bytes as the name the server keeps.
#if defined(_WIN32)
const std::wstring kCompanyBeyond1251 = L"ООО ??";
const std::wstring kCyrillicComputer = testing_support::FromAnsi1251("\xD0\x9F\xD0\x9A-1");
#else
const std::wstring kCompanyBeyond1251 = L"ООО 中文";
const std::wstring kCyrillicComputer = L"ПК-1";
#endif

const wchar_t kDomain[] = L"corp,dc=local";
const wchar_t kReader[] = L"cn=reader,dc=corp,dc=local";
const wchar_t kPassword[] = L"reader-pass";

class LdapQueries : public testing::Test {
 protected:
  void SetUp() override {
    server_ = ServerAddress();
    ASSERT_FALSE(server_.empty())
        << "V8UZI_LDAP_SERVER is not set: run this program through scripts/with-slapd.sh";
  }

  std::wstring Call(const wchar_t* method, const std::wstring& server, const std::wstring& domain,
                    const std::wstring& user, const std::wstring& password, const std::wstring& last) {
    return testing_support::CallForText(
        host_, method, {host::A(server), host::A(domain), host::A(user), host::A(password), host::A(last)});
  }
  std::wstring UserInfo(const std::wstring& account, const std::wstring& password = kPassword) {
    return Call(L"DomainUserInfo", server_, kDomain, kReader, password, account);
  }
  std::wstring Computers(const std::wstring& organisation, const std::wstring& password = kPassword) {
    return Call(L"GetDomainComputersFromOrg", server_, kDomain, kReader, password, organisation);
  }

  host::EmulatedHost host_;
  std::wstring server_;
};

TEST_F(LdapQueries, UserDetailsInTheServersOrder) {
  struct Case {
    const wchar_t* account;
    std::wstring text;
  };
  const Case cases[] = {
      {L"ivanov", L"Должность:Инженер\r\nОтдел: Бухгалтерия\r\nТелефон:123\r\n"},
      // every label; the office trimmed, the title cut at its line break, the first telephone only
      {L"petrova",
       L"Имя:Петрова Анна\r\nОрганизация:ООО Ромашка\r\nКомпьютер:WS-17\r\nКабинет:Кабинет "
       L"12\r\nТелефон:201\r\n"
       L"Должность:Главный бухгалтер\r\nОтдел: Бухгалтерия\r\n"},
      {L"kim", L"Организация:" + kCompanyBeyond1251 + L"\r\n"},  // characters that Windows-1251 lacks
      {L"sidorov", L""},                                         // none of the seven attributes
      {L"nobody", L""},
      {L"o*(k)", L"Должность:Star\r\n"},  // filter characters are matched literally
      {L"oz(k)", L"Должность:Decoy\r\n"},
      {L"o*", L""},
      {L"dom\\user", L"Должность:Slash\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(UserInfo(c.account), c.text) << c.account;
}

TEST_F(LdapQueries, ComputersOfAnOrganisation) {
  struct Case {
    const wchar_t* organisation;
    std::wstring text;
  };
  const Case cases[] = {
      {L"Ромашка", L"PC-01\r\nPC-02"},        // reaches the server in UTF-8
      {L"Horns, Hooves", L"PC-01\r\nPC-02"},  // one unit, not Horns
      {L"Horns", L"HORNS-ONLY"},
      // control bytes blanked, cut at the line break; a Cyrillic name byte for byte; the nested unit
      {L"Odd", L"PC- X\r\n" + kCyrillicComputer + L"\r\nPC-77"},
      {L"Nowhere", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(Computers(c.organisation), c.text) << c.organisation;
}

TEST_F(LdapQueries, SurroundingBlanksAreIgnored) {
  EXPECT_EQ(Call(L"DomainUserInfo", L"  " + server_ + L"\t", L" corp,dc=local ",
                 L"\t cn=reader,dc=corp,dc=local", L" reader-pass\r\n", L"  ivanov \t"),
            L"Должность:Инженер\r\nОтдел: Бухгалтерия\r\nТелефон:123\r\n");
  EXPECT_EQ(Call(L"GetDomainComputersFromOrg", L" " + server_, L"corp,dc=local  ",
                 L" cn=reader,dc=corp,dc=local ", L"\treader-pass", L"  Ромашка  "),
            L"PC-01\r\nPC-02");
}

TEST_F(LdapQueries, RefusedBindGivesNothing) {
  EXPECT_EQ(UserInfo(L"ivanov", L"wrong"), L"");
  EXPECT_EQ(Computers(L"Ромашка", L"wrong"), L"");
}

TEST_F(LdapQueries, UnreachableServerGivesNothing) {
  const std::wstring silent = SilentAddress();
  ASSERT_FALSE(silent.empty());
  EXPECT_EQ(Call(L"DomainUserInfo", silent, kDomain, kReader, kPassword, L"ivanov"), L"");
  EXPECT_EQ(Call(L"GetDomainComputersFromOrg", silent, kDomain, kReader, kPassword, L"Ромашка"), L"");
  EXPECT_EQ(Call(L"DomainUserInfo", L"", kDomain, kReader, kPassword, L"ivanov"), L"");
  EXPECT_EQ(host_.Memory().LiveBlocks(), 0u);
}

}  // namespace
