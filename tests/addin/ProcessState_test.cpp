// What the add-in keeps for the life of the library ends when the library unloads (on Windows its
// windows, then their classes), the library really leaves the process, and nothing of it is left for a
// later load to trip over.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdlib>
#include <iterator>
#include <set>
#include <string>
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
    CollectWindow(w, reinterpret_cast<LPARAM>(&found));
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

#endif

}  // namespace
