// What the add-in keeps for the life of the library ends when the library unloads: its windows, then
// their classes, and nothing of it is left for a later load to trip over.
#include <gtest/gtest.h>
#include <windows.h>

#include <iterator>
#include <set>
#include <string>

#include "host/lib/EmulatedHost.h"
#include "tests/support/TestSupport.h"

using host::A;

namespace {

bool Registered(HINSTANCE instance, const wchar_t* name) {
  WNDCLASSEXW info{};
  info.cbSize = sizeof(info);
  return GetClassInfoExW(instance, name, &info) != FALSE;
}

const wchar_t* const kClasses[] = {L"TMainTimer", L"TLPForm", L"TPanel", L"TGradientBar", L"TMessageForm"};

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

}  // namespace
