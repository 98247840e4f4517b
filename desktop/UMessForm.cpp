#include "desktop/UMessForm.h"

#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "binding/v8napi.h"
#include "desktop/AtomicFile.h"
#include "desktop/DesktopHandlers.h"
#include "desktop/portable/MemoText.h"
#include "desktop/portable/WindowPlacement.h"

namespace {

const wchar_t kFormClass[] = L"TMessageForm";
enum ControlId : int { kMM = 1, kPanel1 = 2 };
// SC_MOVE with the caption hit-test code: the system then moves the window as when its caption is dragged.
constexpr WPARAM kDragMove = 0xF012;

// The single information window of the process, or nullptr.
TMessageForm* InfoForm = nullptr;
// The edit control's own window procedure, under the memo's subclass.
WNDPROC EditProc = nullptr;

void CloseInfoForm() {
  if (InfoForm == nullptr) return;
  HWND window = InfoForm->Handle();
  if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) DestroyWindow(window);
}

}  // namespace

TMessageForm::TMessageForm()
    : cream_(CreateSolidBrush(kCream)),
      font_(MakeFont(L"MS Sans Serif", 11, FW_NORMAL, DEFAULT_CHARSET)),
      stripFont_(MakeFont(L"MS Sans Serif", 11, FW_BOLD, DEFAULT_CHARSET)) {}

TMessageForm::~TMessageForm() {
  if (InfoForm == this) InfoForm = nullptr;
  if (PopupMenu1 != nullptr) DestroyMenu(PopupMenu1);
}

TMessageForm* TMessageForm::Create(HWND parent) {
  if (!RegisterAddInClass(kFormClass, WindowProc, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1)) ||
      !RegisterPanelClass()) {
    return nullptr;
  }
  std::unique_ptr<TMessageForm> made(new (std::nothrow) TMessageForm);
  if (made == nullptr || made->cream_.Get() == nullptr) return nullptr;
  return MakeWindow(std::move(made), WS_EX_TOOLWINDOW, kFormClass, L"Информация",
                    WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, kWidth, kHeight, parent);
}

LRESULT TMessageForm::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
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
      Panel1MouseDown();
      return 0;
    case WM_TIMER:
      if (lines_.OnTimer(wParam)) return 0;
      break;
    case WM_COMMAND:
      if (HIWORD(wParam) == 0 && LOWORD(wParam) == kN1) {
        N1Click();
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

bool TMessageForm::MakeControls() {
  const RECT strip{0, 0, kWidth, kStripHeight};
  const RECT memo{0, kStripHeight, kWidth, kHeight};
  MM = CreateMemo(window_, kMM, memo, ES_READONLY, font_.Get());
  Panel1 =
      CreatePanel(window_, kPanel1, strip, L"Информация", kStripColour, RGB(255, 255, 255), stripFont_.Get());
  PopupMenu1 = CreatePopupMenu();
  if (MM == nullptr || Panel1 == nullptr || PopupMenu1 == nullptr) return false;
  lines_.Attach(window_, MM);
  AppendMenuW(PopupMenu1, MF_STRING, kN1, L"Очистить");
  EditProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(MM, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TMessageForm::MemoProc)));
  // Let the subclass take its frame, then the font: a new frame or font resets the formatting rectangle.
  SetWindowPos(MM, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  SendMessageA(MM, WM_SETFONT, reinterpret_cast<WPARAM>(font_.Get()), FALSE);
  return true;
}

void TMessageForm::FormCreate() {
  RECT format{};
  SendMessageA(MM, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format));
  format.left = 3;
  SendMessageA(MM, EM_SETRECT, 0, reinterpret_cast<LPARAM>(&format));
  InvalidateRect(MM, nullptr, TRUE);
  SetWindowLongW(window_, GWL_EXSTYLE, WS_EX_TOOLWINDOW);
}

LRESULT CALLBACK TMessageForm::MemoProc(HWND memo, UINT message, WPARAM wParam, LPARAM lParam) {
  TMessageForm* form = Of(GetParent(memo));
  if (form == nullptr || form->MM != memo) return CallWindowProcA(EditProc, memo, message, wParam, lParam);
  return form->OnMemoMessage(message, wParam, lParam);
}

LRESULT TMessageForm::OnMemoMessage(UINT message, WPARAM wParam, LPARAM lParam) {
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
      PopupMenu1Show(lParam);
      return 0;
    case WM_NCCALCSIZE: {
      // A thin flat frame around the memo, inside which the edit control lays out its scroll bar.
      auto* bounds = reinterpret_cast<RECT*>(lParam);
      InflateRect(bounds, -1, -1);
      return CallWindowProcA(EditProc, MM, message, wParam, lParam);
    }
    case WM_NCPAINT: {
      const LRESULT done = CallWindowProcA(EditProc, MM, message, wParam, lParam);
      HDC dc = GetWindowDC(MM);
      if (dc != nullptr) {
        RECT outer{};
        GetWindowRect(MM, &outer);
        OffsetRect(&outer, -outer.left, -outer.top);
        FrameRect(dc, &outer, GetSysColorBrush(COLOR_BTNSHADOW));
        ReleaseDC(MM, dc);
      }
      return done;
    }
    default:
      break;
  }
  return CallWindowProcA(EditProc, MM, message, wParam, lParam);
}

void TMessageForm::MMMouseDown() {
  ReleaseCapture();
  SendMessageW(window_, WM_SYSCOMMAND, kDragMove, 0);
}

void TMessageForm::Panel1MouseDown() {
  ReleaseCapture();
  SendMessageW(window_, WM_SYSCOMMAND, kDragMove, 0);
  BringWindowToTop(window_);
}

void TMessageForm::PopupMenu1Show(LPARAM screenPoint) {
  POINT at{static_cast<short>(LOWORD(screenPoint)), static_cast<short>(HIWORD(screenPoint))};
  if (screenPoint == -1) {  // from the keyboard: at the memo's corner
    at = POINT{0, 0};
    ClientToScreen(MM, &at);
  }
  TrackPopupMenu(PopupMenu1, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, window_, nullptr);
}

void TMessageForm::N1Click() {
  if (MessageBoxW(window_, L"Очистить текст?", L"1C:Tarvex", MB_YESNO) == IDYES) Clear();
}

void TMessageForm::Show() {
  const bool wasShown = (GetWindowLongW(window_, GWL_STYLE) & WS_VISIBLE) != 0;
  SetWindowPos(window_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  if (!wasShown) SetForegroundWindow(window_);
}

void TMessageForm::Hide() { ShowWindow(window_, SW_HIDE); }

void TMessageForm::AddLine(const std::string& line) { lines_.Add(line); }

void TMessageForm::Clear() { lines_.Clear(); }

std::string TMessageForm::Text() const { return lines_.Text(); }

namespace handlers {

void CreateMessageForm(MethodCall& call) {
  if (InfoForm != nullptr) return;
  const bool onDesktop = call.Boolean(1);
  HWND parent = onDesktop ? GetDesktopWindow() : HostMainWindow;
  // Without the host's window there is nothing to sit in; a later call tries again.
  if (parent == nullptr || !IsWindow(parent)) return;
  TMessageForm* form = TMessageForm::Create(parent);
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
  const std::string text = call.Ansi(1);
  if (IsClearToken(text)) {
    InfoForm->Clear();
  } else {
    InfoForm->AddLine(text);
  }
}

void MessageFormSaveToFile(MethodCall& call) {
  if (InfoForm == nullptr) return;
  const std::optional<std::wstring> name = ExactAnsiName(call.Text(1));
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
