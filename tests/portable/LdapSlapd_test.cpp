// The LDAP client against a real OpenLDAP server holding the fixture directory (tests/fixtures/ldap),
// started on a loopback address for this test program and stopped at its end.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "network/portable/LdapClient.h"
#include "network/portable/LdapQueries.h"

namespace {

const std::string kSourceRoot = [] {
  std::string file = __FILE__;  // <root>/tests/portable/LdapSlapd_test.cpp
  for (int i = 0; i < 3; ++i) file = file.substr(0, file.find_last_of('/'));
  return file;
}();

std::string RunForOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[256];
  while (fgets(chunk, sizeof chunk, pipe) != nullptr) out += chunk;
  if (pclose(pipe) != 0) return std::string();
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

class PosixTransport : public ldap::Transport {
 public:
  explicit PosixTransport(const std::string& address) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(389);
    inet_pton(AF_INET, address.c_str(), &peer.sin_addr);
    timeval timeout{60, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
  }
  ~PosixTransport() override { close(fd_); }

  bool connected() const { return connected_; }

  bool Send(const uint8_t* data, size_t size) override {
    while (size > 0) {
      const ssize_t n = send(fd_, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  long Receive(uint8_t* buffer, size_t capacity) override { return recv(fd_, buffer, capacity, 0); }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

const char kReader[] = "cn=reader,dc=corp,dc=local";
const char kReaderPassword[] = "reader-pass";
const char kDomain[] = "corp,dc=local";

class LdapSlapd : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string();
    address_ = new std::string();
    if (geteuid() != 0) return;
    char self[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string exe(self, n > 0 ? static_cast<size_t>(n) : 0);
    *dir_ = exe.substr(0, exe.find_last_of('/')) + "/slapd-native-" + std::to_string(getpid());
    *address_ = RunForOutput(kSourceRoot + "/scripts/slapd-start.sh '" + *dir_ + "'");
  }
  static void TearDownTestSuite() {
    if (!dir_->empty()) RunForOutput(kSourceRoot + "/scripts/slapd-stop.sh '" + *dir_ + "'");
    delete dir_;
    delete address_;
  }
  void SetUp() override {
    // The add-in speaks to port 389 only, which takes root to listen on.
    if (geteuid() != 0) GTEST_SKIP() << "a directory server on port 389 needs root";
    ASSERT_FALSE(address_->empty()) << "the test directory server did not start";
  }

  static ldap::SearchOutcome Query(const ldap::SearchRequest& search,
                                   const std::string& password = kReaderPassword) {
    PosixTransport transport(*address_);
    EXPECT_TRUE(transport.connected());
    return ldap::BindAndSearch(transport, kReader, password, search);
  }

  static std::vector<std::string> Dns(const ldap::SearchOutcome& outcome) {
    std::vector<std::string> dns;
    for (const ldap::Entry& entry : outcome.entries) dns.push_back(entry.dn);
    return dns;
  }

  static std::string* dir_;
  static std::string* address_;
};

std::string* LdapSlapd::dir_ = nullptr;
std::string* LdapSlapd::address_ = nullptr;

using Strings = std::vector<std::string>;

TEST_F(LdapSlapd, AccountNamesAreMatchedLiterally) {
  struct Case {
    const char* account;
    Strings dns;
  };
  const Case cases[] = {
      {"o*(k)", {"cn=Star,ou=Users,dc=corp,dc=local"}},
      {"oz(k)", {"cn=Decoy,ou=Users,dc=corp,dc=local"}},
      {"dom\\user", {"cn=Slash,ou=Users,dc=corp,dc=local"}},
      {"o*", {}},
      {"*", {}},
      {"IVANOV", {"cn=Ivanov,ou=Users,dc=corp,dc=local"}},
      {"nobody", {}},
  };
  for (const Case& c : cases) {
    const ldap::SearchOutcome outcome = Query(ldap::UserInfoSearch(kDomain, c.account));
    EXPECT_EQ(outcome.bindResult, 0);
    EXPECT_EQ(outcome.searchResult, 0) << c.account;
    EXPECT_EQ(Dns(outcome), c.dns) << c.account;
  }
  // The decoy is one that an unescaped asterisk would have found as well.
  ldap::SearchRequest wildcard = ldap::UserInfoSearch(kDomain, "");
  wildcard.filter = "(sAMAccountName=o*)";
  EXPECT_EQ(Query(wildcard).entries.size(), 2u);
}

TEST_F(LdapSlapd, AttributesComeInTheServersOrder) {
  const ldap::SearchOutcome outcome = Query(ldap::UserInfoSearch(kDomain, "petrova"));
  ASSERT_EQ(outcome.entries.size(), 1u);
  Strings names;
  for (const ldap::Attribute& attribute : outcome.entries[0].attributes) names.push_back(attribute.name);
  EXPECT_EQ(names, (Strings{"displayName", "company", "postalCode", "physicalDeliveryOfficeName",
                            "telephoneNumber", "title", "department"}));
  EXPECT_EQ(outcome.entries[0].attributes[4].values, (Strings{"201", "202"}));
}

TEST_F(LdapSlapd, ComputersOfAnOrganisation) {
  struct Case {
    const char* organisation;  // UTF-8
    const char* names;
  };
  const Case cases[] = {
      {"\xD0\xA0\xD0\xBE\xD0\xBC\xD0\xB0\xD1\x88\xD0\xBA\xD0\xB0", "PC-01\r\nPC-02"},  // Ромашка
      {"Horns, Hooves", "PC-01\r\nPC-02"},
      {"Horns", "HORNS-ONLY"},
      {"Odd", "PC- X\r\n\xD0\x9F\xD0\x9A-1\r\nPC-77"},
      {"Nowhere", ""},
  };
  for (const Case& c : cases) {
    const ldap::SearchOutcome outcome = Query(ldap::OrgComputersSearch(kDomain, c.organisation));
    EXPECT_EQ(ldap::ComputerNameLines(outcome.entries), c.names) << c.organisation;
  }
}

TEST_F(LdapSlapd, RefusedBindAndMissingBase) {
  const ldap::SearchOutcome refused = Query(ldap::UserInfoSearch(kDomain, "ivanov"), "wrong");
  EXPECT_EQ(refused.bindResult, 49);    // invalidCredentials
  EXPECT_EQ(refused.searchResult, 53);  // unwillingToPerform: the server wants a bound user
  EXPECT_TRUE(refused.entries.empty());

  const ldap::SearchOutcome missing = Query(ldap::UserInfoSearch("nowhere", "ivanov"));
  EXPECT_EQ(missing.searchResult, 32);  // noSuchObject
  EXPECT_TRUE(missing.entries.empty());
}

}  // namespace
