// Commands on the host's main window, and the system colour dialog.
#include <windows.h>
// commdlg.h needs the declarations of windows.h
#include <commdlg.h>

#include <cstdint>
#include <vector>

#include "binding/win/HostWindow.h"
#include "desktop/DesktopHandlers.h"

namespace {

// While a modal dialog runs, the visible and enabled top-level windows of the calling thread are disabled;
// afterwards they are enabled again and the window that was active before is activated again.
class DisabledThreadWindows {
 public:
  DisabledThreadWindows() : active_(GetActiveWindow()) {
    EnumThreadWindows(GetCurrentThreadId(), Collect, reinterpret_cast<LPARAM>(this));
    for (HWND window : windows_) EnableWindow(window, FALSE);
  }
  ~DisabledThreadWindows() {
    for (HWND window : windows_) {
      if (IsWindow(window)) EnableWindow(window, TRUE);
    }
    if (active_ != nullptr && IsWindow(active_)) SetActiveWindow(active_);
  }
  DisabledThreadWindows(const DisabledThreadWindows&) = delete;
  DisabledThreadWindows& operator=(const DisabledThreadWindows&) = delete;

 private:
  static BOOL CALLBACK Collect(HWND window, LPARAM self) {
    if (IsWindowVisible(window) && IsWindowEnabled(window)) {
      reinterpret_cast<DisabledThreadWindows*>(self)->windows_.push_back(window);
    }
    return TRUE;
  }

  HWND active_;
  std::vector<HWND> windows_;
};

BOOL CALLBACK TakeFirstMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM rect) {
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (GetMonitorInfoW(monitor, &info)) *reinterpret_cast<RECT*>(rect) = info.rcMonitor;
  return FALSE;  // the first one is enough
}

RECT FirstMonitorRect() {
  RECT rect{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  EnumDisplayMonitors(nullptr, nullptr, TakeFirstMonitor, reinterpret_cast<LPARAM>(&rect));
  return rect;
}

// Centred horizontally on the first monitor, with a third of the free height above it.
void PlaceOnFirstMonitor(HWND dialog) {
  const RECT monitor = FirstMonitorRect();
  RECT box{};
  if (!GetWindowRect(dialog, &box)) return;
  const LONG width = box.right - box.left;
  const LONG height = box.bottom - box.top;
  const LONG left = monitor.left + (monitor.right - monitor.left - width) / 2;
  const LONG top = monitor.top + (monitor.bottom - monitor.top - height) / 3;
  SetWindowPos(dialog, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

UINT_PTR CALLBACK ColorDialogHook(HWND dialog, UINT message, WPARAM, LPARAM) {
  if (message != WM_INITDIALOG) return 0;
  PlaceOnFirstMonitor(dialog);
  return TRUE;  // the dialog sets the focus itself
}

constexpr COLORREF kWhite = 0x00FFFFFF;
constexpr COLORREF kColourBits = 0x00FFFFFF;

// The chosen colour as 0x00BBGGRR, or 0 when the user cancels.
int32_t ChooseColourModally() {
  COLORREF customColours[16];
  for (COLORREF& cell : customColours) cell = kWhite;
  CHOOSECOLORA dialog{};
  dialog.lStructSize = sizeof(dialog);
  dialog.hwndOwner = nullptr;
  dialog.rgbResult = 0;  // black
  dialog.lpCustColors = customColours;
  dialog.Flags = CC_RGBINIT | CC_ENABLEHOOK;  // basic form: the custom-colour section stays folded
  dialog.lpfnHook = ColorDialogHook;
  DisabledThreadWindows modal;
  if (!ChooseColorA(&dialog)) return 0;
  return static_cast<int32_t>(dialog.rgbResult & kColourBits);
}

}  // namespace

namespace handlers {

void MaxMain(MethodCall&) {
  if (HostMainWindow != nullptr) ShowWindow(HostMainWindow, SW_SHOWMAXIMIZED);
}

void Main1CHandle(MethodCall& call) {
  call.ReturnInteger(static_cast<int32_t>(reinterpret_cast<intptr_t>(HostMainWindow)));
}

void SelectColor(MethodCall& call) { call.ReturnInteger(ChooseColourModally()); }

void Test(MethodCall&) {}

}  // namespace handlers
