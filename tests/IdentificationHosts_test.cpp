// Host and user identification. The program runs through scripts/with-hosts-file.sh with
// tests/fixtures/Identification.hosts as the only source of names, "v8uzi-station" as the machine's
// name, "v8uzi-оператор" as the user's and no network but its own loopback, so every lookup is
// answered from that file and every name is one the test chose.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#include <winsock2.h>
#else
#include <unistd.h>
#endif

#include <string>

#include "host/lib/EmulatedHost.h"
#include "tests/support/TestSupport.h"

namespace {

using host::A;

// The wrapper also names the machine "v8uzi-station": that name tells the program it runs there.
bool RunsWithTheFixtureHostsFile() {
  char name[256] = {};
#if defined(_WIN32)
  WSADATA data{};
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  const bool named = gethostname(name, sizeof(name)) == 0 && std::string(name) == "v8uzi-station";
  WSACleanup();
#else
  const bool named = gethostname(name, sizeof(name) - 1) == 0 && std::string(name) == "v8uzi-station";
#endif
  return named;
}

class Identification : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { withFixture_ = RunsWithTheFixtureHostsFile(); }
  void SetUp() override {
    // Without the private hosts file the lookups would go to the machine's resolver.
    ASSERT_TRUE(withFixture_) << "run through scripts/with-hosts-file.sh -n v8uzi-station -u v8uzi-оператор "
                                 "tests/fixtures/Identification.hosts";
  }
  std::wstring Text(const wchar_t* method, std::vector<host::Arg> args = {}) {
    return testing_support::CallForText(host, method, std::move(args));
  }

  static bool withFixture_;
  host::EmulatedHost host;
};
bool Identification::withFixture_ = false;

TEST_F(Identification, Name2IPGivesTheLastAddressOfAName) {
  struct Case {
    const wchar_t* name;
    const wchar_t* address;
  };
  const Case cases[] = {
      {L"twin.v8uzi.test", L"127.0.0.32"},  // two addresses: the second
      {L"single.v8uzi.test", L"127.0.0.41"},
      {L"single", L"127.0.0.41"},             // an alias
      {L"SINGLE.v8uzi.test", L"127.0.0.41"},  // names are not case-sensitive
      {L"localhost", L"127.0.0.1"},
      {L"127.0.0.5", L"127.0.0.5"},  // a dotted address comes back as it is
      {L"nothing.v8uzi.test", L""},  // does not resolve
      {L" single.v8uzi.test", L""},  // blanks reach the resolver
      {L"single.v8uzi.test ", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(L"Name2IP", {A(c.name)}), c.address) << host::Utf8(c.name);
}

TEST_F(Identification, IP2NameGivesTheOfficialNameOfAnAddress) {
  struct Case {
    const wchar_t* address;
    const wchar_t* name;
  };
  const Case cases[] = {
      {L"127.0.0.41", L"single.v8uzi.test"},
      {L"127.0.0.32", L"twin.v8uzi.test"},
      {L"127.0.0.1", L"localhost"},
      {L"127.0.0.77", L""},  // no name
      {L"abc", L""},         // not a dotted address
      {L"", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(L"IP2Name", {A(c.address)}), c.name) << host::Utf8(c.address);
}

TEST_F(Identification, LocalIPGivesTheFirstAddressOfTheLocalHost) {
  EXPECT_EQ(Text(L"LocalIP"), L"127.0.0.21");
  EXPECT_EQ(Text(L"МойIP"), L"127.0.0.21");
  EXPECT_EQ(Text(L"Name2IP", {A(L"v8uzi-station")}), L"127.0.0.22") << "the same name's last address";
}

// The wrapper names the user: Wine takes the account's name from USER, Linux from the user database,
// where the wrapper gives this process's account that name. A Cyrillic name also shows the round trip
// through the ANSI code page.
TEST_F(Identification, NetUserIsTheProcessAccount) {
  const std::wstring account = L"v8uzi-оператор";
  EXPECT_EQ(Text(L"NetUser"), account) << "run with -u v8uzi-оператор";
  EXPECT_EQ(Text(L"СетевойПользователь"), account);
}

#if defined(_WIN32)
// Under Wine the one desktop session is the account's own.
TEST_F(Identification, DesktopUserIsTheAccountOfWinesOneSession) {
  EXPECT_EQ(Text(L"DesktopUser"), L"v8uzi-оператор");
}

// Each lookup starts the socket library for itself and releases it before it returns: afterwards the
// process has no started session left.
TEST_F(Identification, LookupsLeaveTheSocketLibraryReleased) {
  struct Case {
    const wchar_t* method;
    std::vector<host::Arg> args;
  };
  const Case cases[] = {{L"LocalIP", {}},
                        {L"Name2IP", {A(L"twin.v8uzi.test")}},
                        {L"Name2IP", {A(L"nothing.v8uzi.test")}},
                        {L"IP2Name", {A(L"127.0.0.41")}},
                        {L"IP2Name", {A(L"abc")}}};
  for (const Case& c : cases) {
    Text(c.method, c.args);
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_EQ(s, INVALID_SOCKET) << host::Utf8(c.method);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED) << host::Utf8(c.method);
    if (s != INVALID_SOCKET) closesocket(s);
  }
}

#endif

}  // namespace
