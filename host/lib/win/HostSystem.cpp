// The Windows side of the host emulation: the platform's main window with its MDI client, the message
// loop, and the add-in loaded as a DLL.
#include "host/lib/HostSystem.h"

#include <windows.h>

namespace host {

namespace {

const wchar_t kMdiClass[] = L"V8MDIClient";

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kEventQueuedMessage) return 0;  // the loop delivers after every message
  return DefWindowProcW(window, message, wParam, lParam);
}

void RegisterClasses(const std::wstring& mainClass) {
  WNDCLASSW existing{};
  if (GetClassInfoW(GetModuleHandleW(nullptr), mainClass.c_str(), &existing)) return;
  WNDCLASSW main{};
  main.lpfnWndProc = MainWindowProc;
  main.hInstance = GetModuleHandleW(nullptr);
  main.hCursor = LoadCursor(nullptr, IDC_ARROW);
  main.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
  main.lpszClassName = mainClass.c_str();
  RegisterClassW(&main);
  WNDCLASSW mdi = main;
  mdi.lpfnWndProc = DefWindowProcW;
  mdi.lpszClassName = kMdiClass;
  RegisterClassW(&mdi);  // fails harmlessly once registered
}

}  // namespace

std::wstring ProgramFolder() {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::wstring path = self;
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

LibraryHandle OpenLibrary(const std::wstring& path) { return LoadLibraryW(path.c_str()); }

void* LibraryExport(LibraryHandle library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(library, name));
}

bool CloseLibrary(LibraryHandle library) {
  FreeLibrary(library);
  HMODULE stillThere = nullptr;
  return GetModuleHandleExW(
             GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
             reinterpret_cast<LPCWSTR>(library), &stillThere) != 0;
}

std::wstring LibraryVersion(const std::wstring& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return L"";
  std::wstring block(size / sizeof(wchar_t) + 1, L'\0');
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return L"";
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    return L"";
  }
  std::wstring text = std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
                      std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
                      std::to_wstring(HIWORD(fixed->dwFileVersionLS));
  // The fourth number is 0 in our builds; another one is shown rather than lost.
  if (LOWORD(fixed->dwFileVersionLS) != 0) text += L"." + std::to_wstring(LOWORD(fixed->dwFileVersionLS));
  return text;
}

void WakeMessageLoop(void* window) { PostMessageW(static_cast<HWND>(window), kEventQueuedMessage, 0, 0); }

void EmulatedHost::OpenFrame() {
  RegisterClasses(options_.mainClass);
  mainWindow_ = CreateWindowExW(0, options_.mainClass.c_str(), L"1C:Предприятие",
                                WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, options_.mainWidth,
                                options_.mainHeight, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  RECT client{};
  GetClientRect(mainWindow_, &client);
  mdiClient_ =
      CreateWindowExW(WS_EX_CLIENTEDGE, kMdiClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                      client.right, client.bottom, mainWindow_, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (options_.showMainWindow) {
    ShowWindow(mainWindow_, SW_SHOW);
    UpdateWindow(mainWindow_);
  }
  connection_->SetNotifyWindow(mainWindow_);
}

void EmulatedHost::CloseFrame() {
  connection_->SetNotifyWindow(nullptr);
  if (mainWindow_ != nullptr) DestroyWindow(mainWindow_);
  mainWindow_ = mdiClient_ = nullptr;
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

void EmulatedHost::Pump(int milliseconds) {
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(milliseconds < 0 ? 0 : milliseconds);
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
      connection_->Deliver();
    }
    connection_->Deliver();
    const ULONGLONG now = GetTickCount64();
    if (now >= end) return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
  }
}

}  // namespace host
