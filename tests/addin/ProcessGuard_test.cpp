// The guard that ends the host process (exit code 4) when the add-in is destroyed while the host's main
// window is hidden, or unloaded after that window has gone. Each case runs in a child process.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "host/lib/EmulatedHost.h"

namespace {

const wchar_t kModeVariable[] = L"V8UZI_GUARD_CASE";
const DWORD kGoesOn = 0;

// Runs this program again with one child case selected; returns the child's exit code. The child cases
// are disabled, so that a run of the program's own cases neither runs nor counts them.
DWORD RunChild(const std::wstring& mode, const wchar_t* test = L"GuardChild.DISABLED_Run") {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command =
      L"\"" + std::wstring(self) + L"\" --gtest_also_run_disabled_tests --gtest_filter=" + test;
  SetEnvironmentVariableW(kModeVariable, mode.c_str());
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  BOOL started =
      CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  SetEnvironmentVariableW(kModeVariable, nullptr);
  if (!started) return 0xFFFFFFFF;
  WaitForSingleObject(pi.hProcess, 60000);
  DWORD code = 0xFFFFFFFF;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

std::wstring ChildMode() {
  wchar_t mode[64] = {};
  GetEnvironmentVariableW(kModeVariable, mode, 64);
  return mode;
}

// The child: builds the situation, then tears down in the order the case names. Reaching the end means
// the process went on.
TEST(GuardChild, DISABLED_Run) {
  const std::wstring mode = ChildMode();
  if (mode.empty()) GTEST_SKIP() << "runs only as a child of the guard tests";
  host::EmulatedHost::Options options;
  options.showMainWindow = mode != L"hidden-at-destroy";
  if (mode == L"frame-class") options.mainClass = L"V8TopLevelFrame";
  host::EmulatedHost h(options);
  if (mode == L"minimised-at-destroy") ShowWindow(h.MainWindow(), SW_MINIMIZE);
  if (mode == L"hidden-later") ShowWindow(h.MainWindow(), SW_HIDE);
  h.DestroyMainObject();
  if (mode == L"gone-at-unload") h.DestroyWindows();
  h.UnloadLibrary();
  std::exit(0);
}

TEST(ProcessGuard, EndsTheProcessOnlyWhenTheMainWindowIsHiddenOrGone) {
  const std::pair<const wchar_t*, DWORD> cases[] = {
      {L"visible", kGoesOn},     {L"minimised-at-destroy", kGoesOn},
      {L"frame-class", kGoesOn}, {L"hidden-at-destroy", 4},
      {L"hidden-later", 4},      {L"gone-at-unload", 4},
  };
  for (const auto& [mode, expected] : cases) {
    EXPECT_EQ(RunChild(mode), expected) << host::Utf8(mode);
  }
}

DWORD WINAPI ShowBox(LPVOID title) {
  return static_cast<DWORD>(MessageBoxW(nullptr, L"test", static_cast<const wchar_t*>(title), MB_OK));
}

// A box left open by the system is closed while the library loads, and the load goes on.
TEST(HostWindowDiscovery, ClosesTheUnsupportedApplicationMessageBox) {
  const wchar_t kTitle[] = L"Неподдерживаемое 16-разрядное приложение";
  HANDLE boxThread = CreateThread(nullptr, 0, ShowBox, const_cast<wchar_t*>(kTitle), 0, nullptr);
  ASSERT_NE(boxThread, nullptr);
  HWND box = nullptr;
  for (int i = 0; i < 100 && box == nullptr; ++i) {
    box = FindWindowW(L"#32770", kTitle);
    if (box == nullptr) Sleep(50);
  }
  ASSERT_NE(box, nullptr);
  {
    host::EmulatedHost h;
    EXPECT_EQ(h.Call(L"Test").ok, true);
  }
  EXPECT_EQ(WaitForSingleObject(boxThread, 5000), WAIT_OBJECT_0);
  EXPECT_FALSE(IsWindow(box));
  CloseHandle(boxThread);
}

// Only the platform's two frame classes, spelled exactly, are taken for the main window; otherwise the
// thread's active window stands in (none here, as the window is never shown). The child reports what
// Main1CHandle gave through its exit code and ends at once, before any guard can run.
const DWORD kFoundMainWindow = 10, kFoundNothing = 11, kFoundOther = 12;

TEST(DiscoveryChild, DISABLED_Run) {
  const std::wstring mode = ChildMode();
  if (mode.rfind(L"class:", 0) != 0) GTEST_SKIP() << "runs only as a child of the discovery tests";
  host::EmulatedHost::Options options;
  options.mainClass = mode.substr(6);
  options.showMainWindow = false;
  host::EmulatedHost h(options);
  const intptr_t found = h.Call(L"Main1CHandle").integer;
  const DWORD code = found == reinterpret_cast<intptr_t>(h.MainWindow()) ? kFoundMainWindow
                     : found == 0                                        ? kFoundNothing
                                                                         : kFoundOther;
  TerminateProcess(GetCurrentProcess(), code);
}

TEST(HostWindowDiscovery, TakesOnlyThePlatformsFrameClasses) {
  const std::pair<const wchar_t*, DWORD> cases[] = {
      {L"V8TopLevelFrameSDI", kFoundMainWindow},
      {L"V8TopLevelFrame", kFoundMainWindow},
      {L"v8toplevelframesdi", kFoundNothing},
      {L"V8TopLevelFrameSDI2", kFoundNothing},
  };
  for (const auto& [className, expected] : cases) {
    EXPECT_EQ(RunChild(std::wstring(L"class:") + className, L"DiscoveryChild.DISABLED_Run"), expected)
        << host::Utf8(className);
  }
}

}  // namespace
