#include "desktop/win/SidePanel.h"

#include <commctrl.h>

#include <memory>
#include <new>
#include <utility>

#include "binding/Binding.h"
#include "binding/win/HostWindow.h"
#include "desktop/DesktopHandlers.h"
#include "desktop/portable/Gradient.h"
#include "desktop/portable/WindowPlacement.h"
#include "desktop/win/AtomicFile.h"
#include "desktop/win/GradientBar.h"

namespace {

const wchar_t kFormClass[] = L"SidePanel";
enum ControlId : int { kMemoId = 1, kPanelId = 2, kProgressId = 3 };
// Single border with caption, window menu and minimise box; a child of the host's MDI client.
constexpr DWORD kFormStyle =
    WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// The single side panel of the process, or nullptr.
SidePanel* PanelForm = nullptr;

void ClosePanel() {
  if (PanelForm == nullptr) return;
  HWND window = PanelForm->Handle();
  if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) DestroyWindow(window);
}

}  // namespace

SidePanel::SidePanel()
    : cream_(CreateSolidBrush(kCream)), memoFont_(MakeFont(L"Tahoma", 11, FW_NORMAL, RUSSIAN_CHARSET)) {}

SidePanel::~SidePanel() {
  if (PanelForm == this) PanelForm = nullptr;
  if (bigIcon_ != nullptr) DestroyIcon(bigIcon_);
  if (smallIcon_ != nullptr) DestroyIcon(smallIcon_);
}

SidePanel* SidePanel::Create(HWND parent) {
  if (!RegisterAddInClass(kFormClass, WindowProc) || !RegisterPanelClass() || !RegisterGradientBarClass()) {
    return nullptr;
  }
  std::unique_ptr<SidePanel> made(new (std::nothrow) SidePanel);
  if (made == nullptr || made->cream_.Get() == nullptr) return nullptr;
  RECT outer{0, 0, kDesignClientWidth, kDesignClientHeight};
  AdjustWindowRectEx(&outer, kFormStyle, FALSE, 0);
  return MakeWindow(std::move(made), 0, kFormClass, L"Панель", kFormStyle, outer.right - outer.left,
                    outer.bottom - outer.top, parent);
}

LRESULT SidePanel::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (IsUserClose(message, wParam)) return 0;  // the panel is never closed by the user
  switch (message) {
    case WM_CREATE:
      return FormCreate() ? 0 : -1;
    case WM_SIZE:
      Layout();
      return 0;
    case WM_TIMER:
      if (lines_.OnTimer(wParam)) return 0;
      break;
    case WM_ERASEBKGND: {
      RECT client{};
      GetClientRect(window_, &client);
      FillRect(reinterpret_cast<HDC>(wParam), &client, cream_.Get());
      return 1;
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
      return MemoColours(wParam, kCream, cream_.Get());
    case WM_COMMAND:
      // A child window is never active itself: its caption shows whether the memo has the focus.
      if (LOWORD(wParam) == kMemoId && (HIWORD(wParam) == EN_SETFOCUS || HIWORD(wParam) == EN_KILLFOCUS)) {
        DefWindowProcW(window_, WM_NCACTIVATE, HIWORD(wParam) == EN_SETFOCUS, 0);
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

bool SidePanel::FormCreate() {
  const RECT memo{0, kStripHeight, kDesignClientWidth, kDesignClientHeight};
  const RECT strip{0, 0, kDesignClientWidth, kStripHeight};
  memo_ = CreateMemo(window_, kMemoId, memo, 0, memoFont_.Get());
  panel_ = CreatePanel(window_, kPanelId, strip, L"", kCream, GetSysColor(COLOR_BTNTEXT), nullptr);
  if (memo_ == nullptr || panel_ == nullptr) return false;
  lines_.Attach(window_, memo_);
  EnableWindow(panel_, FALSE);
  progress_ = CreateGradientBar(panel_, kProgressId, strip, {kGradientStart, kGradientEnd, kCream});
  if (progress_ == nullptr) return false;
  bigIcon_ =
      static_cast<HICON>(LoadImageW(AddInModule(), L"LPFORMICON", IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                    GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
  smallIcon_ =
      static_cast<HICON>(LoadImageW(AddInModule(), L"LPFORMICON", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                    GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
  SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
  return true;
}

// The strip and its bar across the top, the memo below: as wide as the panel's client area.
void SidePanel::Layout() {
  if (memo_ == nullptr || panel_ == nullptr || progress_ == nullptr) return;
  RECT client{};
  GetClientRect(window_, &client);
  const int memoHeight = client.bottom > kStripHeight ? client.bottom - kStripHeight : 0;
  MoveWindow(panel_, 0, 0, client.right, kStripHeight, TRUE);
  MoveWindow(progress_, 0, 0, client.right, kStripHeight, TRUE);
  MoveWindow(memo_, 0, kStripHeight, client.right, memoHeight, TRUE);
}

void SidePanel::AddLine(const std::string& line) { lines_.Add(line); }

void SidePanel::SetProgress(int position) {
  SendMessageW(progress_, PBM_SETPOS, static_cast<WPARAM>(ClampPosition(position, 0, 100)), 0);
}

void SidePanel::Clear() { lines_.Clear(); }

std::string SidePanel::Text() const { return lines_.Text(); }

namespace handlers {

void SetPanel(MethodCall& call) {
  if (PanelForm != nullptr) return;
  // With no host window the search would run over the desktop's windows instead.
  if (HostMainWindow == nullptr || !IsWindow(HostMainWindow)) return;
  HWND mdiClient = FindWindowExA(HostMainWindow, nullptr, "V8MDIClient", nullptr);
  if (mdiClient == nullptr || !IsWindow(mdiClient)) return;
  const int requestedWidth = call.Integer(1);

  SidePanel* form = SidePanel::Create(mdiClient);
  if (form == nullptr) return;
  PanelForm = form;
  CloseAtUnload(ClosePanel);
  HWND window = form->Handle();

  RECT outer{};
  GetWindowRect(window, &outer);
  const int width = PanelOuterWidth(outer.right - outer.left, requestedWidth);
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  RECT mdiArea{};
  GetClientRect(mdiClient, &mdiArea);
  const PixelRect bounds = PanelBounds({work.left, work.top, work.right, work.bottom}, width, mdiArea.bottom);
  SetWindowPos(window, HWND_TOP, bounds.left, bounds.top, bounds.Width(), bounds.Height(), SWP_SHOWWINDOW);

  // No Close command, which also disables the close box. Removed by command rather than by its usual
  // position, so that a window menu laid out differently loses nothing else.
  DeleteMenu(GetSystemMenu(window, FALSE), SC_CLOSE, MF_BYCOMMAND);
  DrawMenuBar(window);
  RedrawWindow(window, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);  // the caption was drawn when shown
}

void AddLineToLeftPanel(MethodCall& call) {
  if (PanelForm == nullptr) return;
  PanelForm->AddLine(call.Narrow(1));
}

void ProgressPosition(MethodCall& call) {
  if (PanelForm == nullptr) return;
  PanelForm->SetProgress(call.Integer(1));
}

void LampColor(MethodCall&) {}

void ClearPanel(MethodCall&) {
  if (PanelForm == nullptr) return;
  PanelForm->Clear();
}

void SavePanel2File(MethodCall& call) {
  if (PanelForm == nullptr) return;
  const std::optional<std::wstring> name = ExactNarrowName(call.Text(1));
  if (!name) return;
  WriteWholeFile(*name, PanelForm->Text());
}

}  // namespace handlers
