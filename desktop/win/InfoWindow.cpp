#include "desktop/win/InfoWindow.h"

#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "binding/Binding.h"
#include "binding/win/HostWindow.h"
#include "desktop/DesktopHandlers.h"
#include "desktop/portable/MemoText.h"
#include "desktop/portable/WindowPlacement.h"
#include "desktop/win/AtomicFile.h"

namespace {

const wchar_t kFormClass[] = L"InfoWindow";
enum ControlId : int { kMemoId = 1, kPanelId = 2 };
// SC_MOVE with the caption hit-test code: the system then moves the window as when its caption is dragged.
constexpr WPARAM kDragMove = 0xF012;

// The single information window of the process, or nullptr.
InfoWindow* InfoForm = nullptr;
// The edit control's own window procedure, under the memo's subclass.
WNDPROC EditProc = nullptr;

void CloseInfoForm() {
  if (InfoForm == nullptr) return;
  HWND window = InfoForm->Handle();
  if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) DestroyWindow(window);
}

}  // namespace

InfoWindow::InfoWindow()
    : cream_(CreateSolidBrush(kCream)),
      font_(MakeFont(L"MS Sans Serif", 11, FW_NORMAL, DEFAULT_CHARSET)),
      stripFont_(MakeFont(L"MS Sans Serif", 11, FW_BOLD, DEFAULT_CHARSET)) {}

InfoWindow::~InfoWindow() {
  if (InfoForm == this) InfoForm = nullptr;
  if (menu_ != nullptr) DestroyMenu(menu_);
}

InfoWindow* InfoWindow::Create(HWND parent) {
  if (!RegisterAddInClass(kFormClass, WindowProc, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1)) ||
      !RegisterPanelClass()) {
    return nullptr;
  }
  std::unique_ptr<InfoWindow> made(new (std::nothrow) InfoWindow);
  if (made == nullptr || made->cream_.Get() == nullptr) return nullptr;
  return MakeWindow(std::move(made), WS_EX_TOOLWINDOW, kFormClass, L"Информация",
                    WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, kWidth, kHeight, parent);
}

LRESULT InfoWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (IsUserClose(message, wParam)) return 0;  // only a script hides the window
  switch (message) {
    case WM_CREATE:
      if (!MakeControls()) return -1;
      FormCreate();
      return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:  // a read-only memo asks with the second
      return MemoColours(wParam, kCream, cream_.Get());
    case kPanelMouseDown:
      OnPanelMouseDown();
      return 0;
    case WM_TIMER:
      if (lines_.OnTimer(wParam)) return 0;
      break;
    case WM_COMMAND:
      if (HIWORD(wParam) == 0 && LOWORD(wParam) == kClearCommand) {
        OnClearChosen();
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

bool InfoWindow::MakeControls() {
  const RECT strip{0, 0, kWidth, kStripHeight};
  const RECT memo{0, kStripHeight, kWidth, kHeight};
  memo_ = CreateMemo(window_, kMemoId, memo, ES_READONLY, font_.Get());
  panel_ = CreatePanel(window_, kPanelId, strip, L"Информация", kStripColour, RGB(255, 255, 255),
                       stripFont_.Get());
  menu_ = CreatePopupMenu();
  if (memo_ == nullptr || panel_ == nullptr || menu_ == nullptr) return false;
  lines_.Attach(window_, memo_);
  AppendMenuW(menu_, MF_STRING, kClearCommand, L"Очистить");
  EditProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(memo_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&InfoWindow::MemoProc)));
  // Let the subclass take its frame, then the font: a new frame or font resets the formatting rectangle.
  SetWindowPos(memo_, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  SendMessageA(memo_, WM_SETFONT, reinterpret_cast<WPARAM>(font_.Get()), FALSE);
  return true;
}

void InfoWindow::FormCreate() {
  RECT format{};
  SendMessageA(memo_, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format));
  format.left = 3;
  SendMessageA(memo_, EM_SETRECT, 0, reinterpret_cast<LPARAM>(&format));
  InvalidateRect(memo_, nullptr, TRUE);
  SetWindowLongW(window_, GWL_EXSTYLE, WS_EX_TOOLWINDOW);
}

LRESULT CALLBACK InfoWindow::MemoProc(HWND memo, UINT message, WPARAM wParam, LPARAM lParam) {
  InfoWindow* form = Of(GetParent(memo));
  if (form == nullptr || form->memo_ != memo) return CallWindowProcA(EditProc, memo, message, wParam, lParam);
  return form->OnMemoMessage(message, wParam, lParam);
}

LRESULT InfoWindow::OnMemoMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
      MMMouseDown();
      return 0;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
      return 0;  // the right button opens the context menu when it comes up
    case WM_CONTEXTMENU:
      ShowMenu(lParam);
      return 0;
    case WM_NCCALCSIZE: {
      // A thin flat frame around the memo, inside which the edit control lays out its scroll bar.
      auto* bounds = reinterpret_cast<RECT*>(lParam);
      InflateRect(bounds, -1, -1);
      return CallWindowProcA(EditProc, memo_, message, wParam, lParam);
    }
    case WM_NCPAINT: {
      const LRESULT done = CallWindowProcA(EditProc, memo_, message, wParam, lParam);
      HDC dc = GetWindowDC(memo_);
      if (dc != nullptr) {
        RECT outer{};
        GetWindowRect(memo_, &outer);
        OffsetRect(&outer, -outer.left, -outer.top);
        FrameRect(dc, &outer, GetSysColorBrush(COLOR_BTNSHADOW));
        ReleaseDC(memo_, dc);
      }
      return done;
    }
    default:
      break;
  }
  return CallWindowProcA(EditProc, memo_, message, wParam, lParam);
}

void InfoWindow::MMMouseDown() {
  ReleaseCapture();
  SendMessageW(window_, WM_SYSCOMMAND, kDragMove, 0);
}

void InfoWindow::OnPanelMouseDown() {
  ReleaseCapture();
  SendMessageW(window_, WM_SYSCOMMAND, kDragMove, 0);
  BringWindowToTop(window_);
}

void InfoWindow::ShowMenu(LPARAM screenPoint) {
  POINT at{static_cast<short>(LOWORD(screenPoint)), static_cast<short>(HIWORD(screenPoint))};
  if (screenPoint == -1) {  // from the keyboard: at the memo's corner
    at = POINT{0, 0};
    ClientToScreen(memo_, &at);
  }
  TrackPopupMenu(menu_, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, window_, nullptr);
}

void InfoWindow::OnClearChosen() {
  if (MessageBoxW(window_, L"Очистить текст?", L"1C:Tarvex", MB_YESNO) == IDYES) Clear();
}

void InfoWindow::Show() {
  const bool wasShown = (GetWindowLongW(window_, GWL_STYLE) & WS_VISIBLE) != 0;
  SetWindowPos(window_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  if (!wasShown) SetForegroundWindow(window_);
}

void InfoWindow::Hide() { ShowWindow(window_, SW_HIDE); }

void InfoWindow::AddLine(const std::string& line) { lines_.Add(line); }

void InfoWindow::Clear() { lines_.Clear(); }

std::string InfoWindow::Text() const { return lines_.Text(); }

namespace handlers {

void CreateMessageForm(MethodCall& call) {
  if (InfoForm != nullptr) return;
  const bool onDesktop = call.Boolean(1);
  HWND parent = onDesktop ? GetDesktopWindow() : HostMainWindow;
  // Without the host's window there is nothing to sit in; a later call tries again.
  if (parent == nullptr || !IsWindow(parent)) return;
  InfoWindow* form = InfoWindow::Create(parent);
  if (form == nullptr) return;
  InfoForm = form;
  CloseAtUnload(CloseInfoForm);

  HWND window = form->Handle();
  RECT own{};
  GetWindowRect(window, &own);
  const int width = own.right - own.left;
  PixelPoint corner;
  if (onDesktop) {
    corner = MessageFormOnDesktop(GetSystemMetrics(SM_CXSCREEN), width);
  } else {
    RECT host{};
    GetWindowRect(HostMainWindow, &host);
    corner = MessageFormInHost(host.right - host.left, width);
  }
  SetWindowPos(window, nullptr, corner.x, corner.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  form->Show();
}

void MessageFormAddLine(MethodCall& call) {
  if (InfoForm == nullptr) return;
  const std::string text = call.Narrow(1);
  if (IsClearToken(text)) {
    InfoForm->Clear();
  } else {
    InfoForm->AddLine(text);
  }
}

void MessageFormSaveToFile(MethodCall& call) {
  if (InfoForm == nullptr) return;
  const std::optional<std::wstring> name = ExactNarrowName(call.Text(1));
  const bool clear = call.Boolean(2);
  if (!name || !WriteWholeFile(*name, InfoForm->Text())) return;  // the text stays when nothing was written
  if (clear) InfoForm->Clear();
}

void MessageFormShowMode(MethodCall& call) {
  if (InfoForm == nullptr) return;
  if (call.Boolean(1)) {
    InfoForm->Show();
  } else {
    InfoForm->Hide();
  }
}

}  // namespace handlers
