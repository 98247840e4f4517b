// Finding the host's main window at load, and the guard that ends the host process when that window
// is hidden at an object's destruction or gone at unload.
#include "binding/win/HostWindow.h"

#include <cstring>

#include "binding/Binding.h"
#include "binding/win/WinHandles.h"

HWND HostMainWindow = nullptr;

namespace {

BOOL CALLBACK FindHostWindowProc(HWND window, LPARAM) {
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  char className[256] = {};
  GetClassNameA(window, className, 255);
  if (processId == GetCurrentProcessId() &&
      (std::strcmp(className, "V8TopLevelFrameSDI") == 0 || std::strcmp(className, "V8TopLevelFrame") == 0)) {
    HostMainWindow = window;
  }
  return TRUE;
}

void EndHostProcess() {
  // Closed only when the termination was refused.
  const KernelHandle self(OpenProcess(PROCESS_TERMINATE, FALSE, GetCurrentProcessId()));
  if (self) TerminateProcess(self.Get(), 4);
}

}  // namespace

void FindHostMainWindow() {
  HostMainWindow = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), FindHostWindowProc, 0);
  if (HostMainWindow == nullptr) HostMainWindow = GetActiveWindow();
  // "Неподдерживаемое 16-разрядное приложение", in Windows-1251.
  static const char kTitle[] =
      "\xCD\xE5\xEF\xEE\xE4\xE4\xE5\xF0\xE6\xE8\xE2\xE0\xE5\xEC\xEE\xE5 "
      "16-\xF0\xE0\xE7\xF0\xFF\xE4\xED\xEE\xE5 "
      "\xEF\xF0\xE8\xEB\xEE\xE6\xE5\xED\xE8\xE5";
  // Posted, not sent: this runs under the loader lock, and the box's thread may be hung or waiting for
  // that lock itself.
  HWND box = FindWindowA("#32770", kTitle);
  if (box != nullptr) PostMessageA(box, WM_CLOSE, 0, 0);
}

void DestructionGuard() {
  if (!IsWindowVisible(HostMainWindow)) EndHostProcess();
}

void UnloadGuard() {
  if (!IsWindow(HostMainWindow)) EndHostProcess();
}
