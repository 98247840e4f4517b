// Host and user identification. The program runs through scripts/with-hosts-file.sh with
// tests/fixtures/Identification.hosts as the only source of names, "v8uzi-station" as the machine's
// name, "v8uzi-оператор" as the user's and no network but its own loopback, so every lookup is
// answered from that file and every name is one the test chose.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#include <winsock2.h>
#else
#include <pwd.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#endif

#include <string>
#include <vector>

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
      {L"unrouted.v8uzi.test", L"127.0.0.51"},  // the order of the list, not of a route
      {L"single", L"127.0.0.41"},               // an alias
      {L"SINGLE.v8uzi.test", L"127.0.0.41"},    // names are not case-sensitive
      {L"localhost", L"127.0.0.1"},
      {L"127.0.0.5", L"127.0.0.5"},  // a dotted address comes back as it is
      {L"nothing.v8uzi.test", L""},  // does not resolve
      {L" single.v8uzi.test", L""},  // blanks reach the resolver
      {L"single.v8uzi.test ", L""},
      {L"", L"127.0.0.22"},  // no name is the local host's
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

#else
// On Linux the desktop's user comes from logind's records of the graphical sessions, else from the owner
// of the first X display that a user owns. The wrapper's mount namespace is this program's own: the test
// lays out a /run and a /tmp of its own there, with the sessions and displays of each case.
class LinuxDesktop : public Identification {
 protected:
  struct Session {
    const char* id;
    const char* type;
    const char* sessionClass;
    const char* user;
    bool active;
  };

  void SetUp() override {
    Identification::SetUp();
    if (HasFatalFailure()) return;
    for (const char* dir : {"/run", "/tmp"}) {
      ASSERT_EQ(mount("v8uzi", dir, "tmpfs", 0, "mode=0755"), 0) << dir << ": " << std::strerror(errno);
      mounted_.push_back(dir);
    }
    ASSERT_EQ(mkdir("/run/systemd", 0755), 0);
    ASSERT_EQ(mkdir("/run/systemd/sessions", 0755), 0);
    ASSERT_EQ(mkdir("/tmp/.X11-unix", 01777), 0);
  }
  void TearDown() override {
    for (auto dir = mounted_.rbegin(); dir != mounted_.rend(); ++dir) umount2(*dir, MNT_DETACH);
  }

  static void AddSession(const Session& s) {
    std::ofstream record(std::string("/run/systemd/sessions/") + s.id);
    record << "# written by the test\nUSER=" << s.user << "\nACTIVE=" << (s.active ? 1 : 0)
           << "\nTYPE=" << s.type << "\nCLASS=" << s.sessionClass << "\n";
  }
  // The socket of X display :n, owned by `uid`.
  static void AddDisplay(int n, uid_t uid) {
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << path;
    close(s);  // the socket file stays
    EXPECT_EQ(chown(path.c_str(), uid, 0), 0) << path;
  }

  std::vector<const char*> mounted_;
};

TEST_F(LinuxDesktop, DesktopUserIsTheUserOfTheGraphicalSession) {
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const uid_t other = nobody->pw_uid;
  struct Display {
    int n;
    uid_t uid;
  };
  struct Case {
    const char* what;
    std::vector<Session> sessions;
    std::vector<Display> displays;
    const wchar_t* user;
  };
  const Case cases[] = {
      {"nothing", {}, {}, L""},
      {"a text console and a greeter are no desktop",
       {{"2", "tty", "user", "v8uzi-console", true}, {"c1", "x11", "greeter", "v8uzi-greeter", true}},
       {},
       L""},
      {"the active graphical session",
       {{"3", "x11", "user", "v8uzi-first", false}, {"7", "wayland", "user", "v8uzi-оператор", true}},
       {},
       L"v8uzi-оператор"},
      {"none active: the lowest-numbered",
       {{"12", "wayland", "user", "v8uzi-twelve", false}, {"5", "x11", "user", "v8uzi-five", false}},
       {},
       L"v8uzi-five"},
      {"no session: the first display a user owns",
       {{"2", "tty", "user", "v8uzi-console", true}},
       {{0, 0}, {2, other}},
       L"nobody"},
      {"a session before any display",
       {{"4", "x11", "user", "v8uzi-first", false}},
       {{1, other}},
       L"v8uzi-first"},
      {"a display of root's says nothing", {}, {{0, 0}}, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* dir : {"/run/systemd/sessions", "/tmp/.X11-unix"}) {
      for (const std::wstring& name : testing_support::FilesIn(host::FromUtf8(dir))) {
        std::remove((std::string(dir) + "/" + host::Utf8(name)).c_str());
      }
    }
    for (const Session& s : c.sessions) AddSession(s);
    for (const Display& d : c.displays) AddDisplay(d.n, d.uid);
    EXPECT_EQ(Text(L"DesktopUser"), c.user);
    EXPECT_EQ(Text(L"ПользовательРабочегоСтола"), c.user);
  }
}
#endif

}  // namespace
