// What the add-in keeps for the life of the library ends when the library unloads (on Windows its
// windows, then their classes), the library really leaves the process, and nothing of it is left for a
// later load to trip over.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/lib/EmulatedHost.h"
#include "tests/support/TestSupport.h"

using host::A;

namespace {

#if defined(_WIN32)

bool Registered(HINSTANCE instance, const wchar_t* name) {
  WNDCLASSEXW info{};
  info.cbSize = sizeof(info);
  return GetClassInfoExW(instance, name, &info) != FALSE;
}

const wchar_t* const kClasses[] = {L"TMainTimer", L"SidePanel", L"TPanel", L"TGradientBar", L"InfoWindow"};

BOOL CALLBACK CollectWindow(HWND window, LPARAM found) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  for (const wchar_t* added : kClasses) {
    if (std::wstring(name) == added) reinterpret_cast<std::set<std::wstring>*>(found)->insert(name);
  }
  return TRUE;
}

BOOL CALLBACK CollectWindowAndChildren(HWND window, LPARAM found) {
  CollectWindow(window, found);
  EnumChildWindows(window, CollectWindow, found);
  return TRUE;
}

// The classes of the add-in's windows left on this thread, message-only windows included.
std::set<std::wstring> AddInWindows() {
  std::set<std::wstring> found;
  EnumThreadWindows(GetCurrentThreadId(), CollectWindowAndChildren, reinterpret_cast<LPARAM>(&found));
  for (HWND w = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); w != nullptr;
       w = FindWindowExW(HWND_MESSAGE, w, nullptr, nullptr)) {
    // Message-only windows of every process of the session are listed: only this one's count.
    DWORD process = 0;
    GetWindowThreadProcessId(w, &process);
    if (process == GetCurrentProcessId()) CollectWindow(w, reinterpret_cast<LPARAM>(&found));
  }
  return found;
}

TEST(ProcessState, UnloadingEndsEverythingTheLibraryKept) {
  testing_support::TempDir dir;
  HINSTANCE instance = nullptr;
  {
    host::EmulatedHost h;
    instance = h.Library();
    h.Call(L"SetTimer", {A(1000), A(0)});
    h.Call(L"SetTimer", {A(1000), A(1)});
    h.Call(L"SetPanel", {A(200)});
    h.Call(L"AddLineToLeftPanel", {A(L"line")});
    h.Call(L"CreateMessageForm", {A(false)});
    h.Call(L"IMAPCreate");
    const host::Result watcher = h.Call(L"SetThread1", {A(dir.Path())});
    ASSERT_NE(watcher.integer, 0);
    EXPECT_TRUE(h.Call(L"StopThread", {A(watcher.integer)}).boolean);
    ASSERT_EQ(AddInWindows(), std::set<std::wstring>(std::begin(kClasses), std::end(kClasses)));
    for (const wchar_t* name : kClasses) EXPECT_TRUE(Registered(instance, name)) << host::Utf8(name);
    h.DestroyMainObject();
    EXPECT_FALSE(h.UnloadLibrary()) << "nothing kept the library loaded";
    EXPECT_EQ(GetModuleHandleW(L"V8Uzi.dll"), nullptr);
    EXPECT_EQ(AddInWindows(), std::set<std::wstring>());
    for (const wchar_t* name : kClasses) EXPECT_FALSE(Registered(instance, name)) << host::Utf8(name);
  }
  // A fresh load starts from nothing and works as the first did.
  host::EmulatedHost again;
  again.Call(L"SetTimer", {A(20), A(1)});
  EXPECT_TRUE(again.WaitForEvent(L"BACK_TIMER_EVENT", 10000).has_value());
  EXPECT_EQ(again.Call(L"IMAPCreate").integer, 143) << "the relay of the first load went with it";
}

#else

// Whether the loader still holds the add-in's file, asked without loading it.
bool AddInLoaded() {
  const std::string file = host::Utf8(host::ProgramFolder() + host::kAddInFile);
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

TEST(ProcessState, UnloadingTakesTheLibraryOutOfTheProcessAndAFreshLoadStartsAnew) {
  ASSERT_FALSE(AddInLoaded());
  {
    host::EmulatedHost h;
    ASSERT_TRUE(AddInLoaded()) << "the host loaded the file beside the program";
    EXPECT_EQ(h.Call(L"IMAPCreate").integer, 143);
    EXPECT_TRUE(h.Call(L"IMAPCreate").IsEmpty()) << "one relay per load";
    h.DestroyMainObject();
    EXPECT_FALSE(h.UnloadLibrary()) << "nothing kept the library loaded";
    EXPECT_FALSE(AddInLoaded());
    EXPECT_EQ(h.Library(), nullptr);
  }
  // A fresh load starts from nothing and works as the first did.
  host::EmulatedHost again;
  EXPECT_EQ(again.Call(L"IMAPCreate").integer, 143) << "the relay of the first load went with it";
  again.Call(L"IMAPSendAlert", {A(L"after the reload")});
  again.Pump(0);
  ASSERT_EQ(again.Events().size(), 1u);
  EXPECT_EQ(again.Events()[0].data, L"after the reload");
}

TEST(ProcessState, UnloadTellsWhenAnotherReferenceKeepsTheLibrary) {
  const std::string file = host::Utf8(host::ProgramFolder() + host::kAddInFile);
  void* held = dlopen(file.c_str(), RTLD_NOW);
  ASSERT_NE(held, nullptr);
  {
    host::EmulatedHost h;
    h.DestroyMainObject();
    EXPECT_TRUE(h.UnloadLibrary());
    EXPECT_TRUE(AddInLoaded());
  }
  dlclose(held);
  EXPECT_FALSE(AddInLoaded());
}

// A process that ends with the library loaded runs the destructors of the library's static objects as
// exit handlers, those made while the library loaded after its own end has been set up: so they run
// before that end, and what it lets go of must not have been let go of already. One case for each thing
// the end lets go of, and all of them at once.
TEST(ProcessStateDeathTest, AProcessEndingWithTheLibraryLoadedEndsCleanly) {
  testing_support::TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::pair<const wchar_t*, std::vector<host::Arg> > > calls;
  };
  const Case timers{"timers", {{L"SetTimer", {A(1000), A(0)}}, {L"SetTimer", {A(1000), A(1)}}}};
  const Case relay{"relay", {{L"IMAPCreate", {}}, {L"IMAPSendAlert", {A(L"last")}}}};
  const Case watcher{"watcher", {{L"SetThread1", {A(dir.Path())}}}};
  const Case listener{"listener", {{L"UDPCreate", {A(0)}}}};
  Case all{"all", {}};
  for (const Case* c : {&timers, &relay, &watcher, &listener}) {
    all.calls.insert(all.calls.end(), c->calls.begin(), c->calls.end());
  }
  for (const Case& c : {timers, relay, watcher, listener, all}) {
    EXPECT_EXIT(
        {
          host::EmulatedHost h;
          for (const auto& [method, args] : c.calls) h.Call(method, args);
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << c.name;
  }
}

// The host closed its reference while a watcher still held the library, then the process ends: the
// watcher is stopped at exit, and the reference it gives back as it ends must not take the library out
// from under the code still running, the exit's own and the timer thread's.
TEST(ProcessStateDeathTest, EndingTheProcessAfterTheHostClosedTheLibraryWhileAWatcherRuns) {
  testing_support::TempDir dir;
  for (int run = 0; run < 5; ++run) {
    EXPECT_EXIT(
        {
          host::EmulatedHost h;
          h.Call(L"SetTimer", {A(5), A(0)});
          if (h.Call(L"SetThread1", {A(dir.Path())}).integer == 0) std::exit(2);
          h.DestroyMainObject();
          if (!h.UnloadLibrary()) std::exit(3);  // the watcher keeps the library loaded
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << "run " << run;
  }
}

// What reaches the host of the child below, counted as it comes in, by kind.
enum PostKind { kUdpPost, kTimerPost, kWatcherPost, kPostKinds };
std::atomic<long> Posted[kPostKinds];
size_t ThreadsBeforeTheAddIn = 0;
size_t ThreadsOfTheTest = 0;

size_t ThreadsOfThisProcess() { return testing_support::FilesIn(L"/proc/self/task").size(); }

// Runs after the add-in's own exit handler (it was registered before the add-in loaded): whatever still
// reaches the host now came after that handler. The exit code names what did, one bit a kind, and 8 for
// threads of the add-in still running.
void CheckNothingPostsAfterTheAddInsEnd() {
  long seen[kPostKinds];
  for (int k = 0; k < kPostKinds; ++k) seen[k] = Posted[k];
  const size_t threads = ThreadsOfThisProcess();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int code = 0;
  for (int k = 0; k < kPostKinds; ++k) {
    if (Posted[k] != seen[k]) code |= 1 << k;
  }
  if (threads != ThreadsBeforeTheAddIn + ThreadsOfTheTest) code |= 8;
  _exit(code);
}

// The process ends while every source of events runs flat out: at exit the add-in withdraws the host's
// connection and stops each thread that posts before it lets go of anything they use.
TEST(ProcessStateDeathTest, NothingReachesTheHostAfterTheAddInsExitHandler) {
  testing_support::TempDir dir;
  const std::string file = host::Utf8(dir.File(L"churn"));
  EXPECT_EXIT(
      {
        ThreadsBeforeTheAddIn = ThreadsOfThisProcess();
        std::atexit(&CheckNothingPostsAfterTheAddInsEnd);
        host::EmulatedHost h;
        h.HostConnection().KeepDelivered(false);
        h.HostConnection().onExternalEvent = [](const host::Event& e) {
          if (e.name == L"UDP_READ") ++Posted[kUdpPost];
          if (e.name == L"MAIN_TIMER_EVENT") ++Posted[kTimerPost];
          if (e.name == L"FILE_ADDED") ++Posted[kWatcherPost];
        };
        const int32_t port = h.Call(L"UDPCreate", {A(int32_t{0})}).integer;
        if (port <= 0) std::exit(20);
        if (h.Call(L"SetThread1", {A(dir.Path())}).integer == 0) std::exit(21);
        h.Call(L"SetTimer", {A(1), A(0)});
        // The test's own sources, which go on until the process ends.
        std::thread([port] {
          for (;;) testing_support::SendLoopbackDatagram(static_cast<uint16_t>(port), "flood");
        }).detach();
        std::thread([file] {
          for (;;) {
            const int fd = open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            if (fd >= 0) close(fd);
            unlink(file.c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }).detach();
        ThreadsOfTheTest = 2;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Posted[kUdpPost] == 0 || Posted[kTimerPost] == 0 || Posted[kWatcherPost] == 0) {
          if (std::chrono::steady_clock::now() > until) std::exit(22);
          h.Pump(10);
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A host may end the process from inside an event, on whichever thread posted it: the add-in's end then
// runs on that thread, inside the post, and must neither wait for itself nor join itself.
TEST(ProcessStateDeathTest, AHostEndingTheProcessFromInsideAnEventEndsCleanly) {
  testing_support::TempDir dir;
  const std::string file = host::Utf8(dir.File(L"new"));
  struct Case {
    const char* source;
    const wchar_t* event;
  };
  const Case cases[] = {
      {"relay (the host's thread)", L"IMAP_MSG"},
      {"timer thread", L"MAIN_TIMER_EVENT"},
      {"UDP posting thread", L"UDP_READ"},
      {"watcher", L"FILE_ADDED"},
  };
  for (const Case& c : cases) {
    static const wchar_t* EndOn = nullptr;
    EndOn = c.event;
    EXPECT_EXIT(
        {
          alarm(60);  // an end that waits for itself ends here
          host::EmulatedHost h;
          h.HostConnection().onExternalEvent = [](const host::Event& e) {
            if (e.name == EndOn) std::exit(0);
          };
          const int32_t port = h.Call(L"UDPCreate", {A(int32_t{0})}).integer;
          if (port <= 0) std::exit(20);
          if (h.Call(L"SetThread1", {A(dir.Path())}).integer == 0) std::exit(21);
          h.Call(L"IMAPCreate");
          if (c.event == std::wstring(L"IMAP_MSG")) h.Call(L"IMAPSendAlert", {A(L"end")});
          if (c.event == std::wstring(L"MAIN_TIMER_EVENT")) h.Call(L"SetTimer", {A(5), A(0)});
          if (c.event == std::wstring(L"UDP_READ")) {
            testing_support::SendLoopbackDatagram(static_cast<uint16_t>(port), "end");
          }
          if (c.event == std::wstring(L"FILE_ADDED")) {
            const int fd = open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            if (fd >= 0) close(fd);
          }
          h.Pump(20000);
          std::exit(30);
        },
        ::testing::ExitedWithCode(0), "")
        << c.source;
  }
}

// A host that loads and unloads the add-in again and again (a server process does for each session)
// does not grow: what the library takes while it loads and works it gives back as it unloads, its C++
// runtime's reserve for exceptions included. The methods that read files run in every cycle.
TEST(ProcessState, LoadingAndUnloadingAgainAndAgainLeavesNoMemoryBehind) {
  testing_support::TempDir dir;
  const std::wstring first = dir.Write(L"a.txt", "one\ntwo\n");
  const std::wstring second = dir.Write(L"b.txt", "two\nthree\n");
  auto cycle = [&] {
    host::EmulatedHost h;
    EXPECT_FALSE(h.Call(L"FileMD5", {A(first)}).text.empty());
    EXPECT_FALSE(h.Call(L"FileCRC32", {A(first)}).text.empty());
    EXPECT_FALSE(h.Call(L"ReadTextFile", {A(first)}).text.empty());
    h.Call(L"CompareTextFiles", {A(first), A(second)});
    EXPECT_FALSE(h.Call(L"FileCreateDate", {A(first)}).text.empty());
    EXPECT_FALSE(h.Call(L"EncryptString", {A(L"текст")}).text.empty());
    h.DestroyMainObject();
    EXPECT_FALSE(h.UnloadLibrary()) << "nothing kept the library loaded";
  };
  for (int i = 0; i < 10; ++i) cycle();
  const size_t before = testing_support::MemoryInUse();
  constexpr int kCycles = 100;
  for (int i = 0; i < kCycles; ++i) cycle();
  const long long grown =
      static_cast<long long>(testing_support::MemoryInUse()) - static_cast<long long>(before);
  EXPECT_LT(grown, kCycles * 256) << grown / kCycles << " bytes left behind a cycle";
}

#endif

}  // namespace
