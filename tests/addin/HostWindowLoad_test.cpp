// The library's load does not wait on the system's "unsupported 16-bit application" box: a box whose
// thread does not answer (a hung process, or a thread waiting for the loader lock) cannot hold the load.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>

#include "binding/win/WinHandles.h"
#include "host/lib/EmulatedHost.h"

namespace {

const wchar_t kTitle[] = L"Неподдерживаемое 16-разрядное приложение";

TEST(HostWindowLoad, LoadReturnsWhileTheBoxsThreadDoesNotAnswer) {
  const KernelHandle ready(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const KernelHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(ready && release);
  std::atomic<bool> answeredByItself{false}, closeAsked{false};

  // A window of the box's class and title on a thread that then waits without serving its messages.
  // Should the load wait for the box after all, the thread gives up waiting after a while and lets it go.
  std::thread box([&] {
    HWND window = CreateWindowExW(0, L"#32770", kTitle, WS_POPUP, 0, 0, 100, 100, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    SetEvent(ready.Get());
    answeredByItself = WaitForSingleObject(release.Get(), 20000) == WAIT_TIMEOUT;
    MSG message;
    closeAsked = PeekMessageW(&message, window, WM_CLOSE, WM_CLOSE, PM_REMOVE) != 0;
    DestroyWindow(window);
  });
  ASSERT_EQ(WaitForSingleObject(ready.Get(), 10000), WAIT_OBJECT_0);
  EXPECT_NE(FindWindowW(L"#32770", kTitle), nullptr);
  bool answered = false;
  {
    host::EmulatedHost host;
    SetEvent(release.Get());
    answered = host.Call(L"Test").ok;
  }
  box.join();

  EXPECT_FALSE(answeredByItself) << "the load waited on the box's thread";
  EXPECT_TRUE(answered);
  EXPECT_TRUE(closeAsked) << "the box was asked to close";
}

}  // namespace
