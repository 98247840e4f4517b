#include "desktop/FormSupport.h"

#include <climits>
#include <vector>

#include "desktop/portable/MemoText.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

// What the forms took from the system, given back by ReleaseForms.
struct FormResources {
  std::vector<void (*)()> closers_;
  std::vector<std::wstring> classes_;
};

FormResources unloader;

const wchar_t kPanelClass[] = L"TPanel";

struct PanelState {
  COLORREF colour;
  COLORREF textColour;
  HFONT font;
};

void PaintPanel(HWND window, const PanelState& state, HDC dc) {
  RECT client{};
  GetClientRect(window, &client);
  SetDCBrushColor(dc, state.colour);
  FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
  wchar_t caption[128] = {};
  const int length = GetWindowTextW(window, caption, 128);
  if (length <= 0) return;
  const int savedDc = SaveDC(dc);
  if (state.font != nullptr) SelectObject(dc, state.font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, state.textColour);
  DrawTextW(dc, caption, length, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  RestoreDC(dc, savedDc);
}

LRESULT CALLBACK PanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!KeepControlState<PanelState, PanelState>(window, message, lParam)) return FALSE;
  const auto* state = ControlState<PanelState>(window);
  switch (message) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      const PaintScope paint(window);
      if (state != nullptr) PaintPanel(window, *state, paint.Dc());
      return 0;
    }
    case WM_PRINTCLIENT:
      if (state != nullptr) PaintPanel(window, *state, reinterpret_cast<HDC>(wParam));
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(state != nullptr ? state->font : nullptr);
    case WM_SETTEXT: {
      const LRESULT done = DefWindowProcW(window, message, wParam, lParam);
      InvalidateRect(window, nullptr, FALSE);
      return done;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      SendMessageW(GetParent(window), kPanelMouseDown, static_cast<WPARAM>(GetDlgCtrlID(window)), 0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

HINSTANCE AddInModule() { return reinterpret_cast<HINSTANCE>(&__ImageBase); }

bool RegisterAddInClass(const wchar_t* name, WNDPROC procedure, HBRUSH background) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof(existing);
  if (GetClassInfoExW(AddInModule(), name, &existing)) {
    if (existing.lpfnWndProc == procedure) return true;
    // Left by an earlier load of the library at this address: its procedure is gone.
    if (!UnregisterClassW(name, AddInModule())) return false;
  }
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = AddInModule();
  windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  windowClass.hbrBackground = background;
  windowClass.lpszClassName = name;
  if (RegisterClassExW(&windowClass) == 0) return false;
  unloader.classes_.emplace_back(name);
  return true;
}

void ReleaseForms() {
  // The windows first, then their classes (a class cannot go while a window of it exists).
  for (auto closer = unloader.closers_.rbegin(); closer != unloader.closers_.rend(); ++closer) (*closer)();
  for (const std::wstring& name : unloader.classes_) UnregisterClassW(name.c_str(), AddInModule());
  unloader.closers_.clear();
  unloader.classes_.clear();
}

void CloseAtUnload(void (*closer)()) {
  for (auto known : unloader.closers_) {
    if (known == closer) return;
  }
  unloader.closers_.push_back(closer);
}

HFONT MakeFont(const wchar_t* face, int pixelHeight, int weight, BYTE charset) {
  LOGFONTW font{};
  font.lfHeight = -pixelHeight;
  font.lfWeight = weight;
  font.lfCharSet = charset;
  font.lfOutPrecision = OUT_DEFAULT_PRECIS;
  font.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  font.lfQuality = DEFAULT_QUALITY;
  font.lfPitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
  lstrcpynW(font.lfFaceName, face, LF_FACESIZE);
  return CreateFontIndirectW(&font);
}

LRESULT MemoColours(WPARAM dc, COLORREF background, HBRUSH brush) {
  SetBkColor(reinterpret_cast<HDC>(dc), background);
  SetTextColor(reinterpret_cast<HDC>(dc), GetSysColor(COLOR_WINDOWTEXT));
  return reinterpret_cast<LRESULT>(brush);
}

bool IsUserClose(UINT message, WPARAM wParam) {
  return message == WM_CLOSE || (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE);
}

bool RegisterPanelClass() { return RegisterAddInClass(kPanelClass, PanelProc); }

HWND CreatePanel(HWND parent, int id, const RECT& bounds, const wchar_t* caption, COLORREF colour,
                 COLORREF textColour, HFONT font) {
  PanelState state{colour, textColour, font};
  return CreateWindowExW(0, kPanelClass, caption, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, bounds.left,
                         bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), AddInModule(), &state);
}

HWND CreateMemo(HWND parent, int id, const RECT& bounds, DWORD extraStyle, HFONT font) {
  // An ANSI window, so that the memo holds its text in the ANSI code page as the add-in does.
  HWND memo = CreateWindowExA(
      0, "EDIT", "", WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | extraStyle,
      bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, parent,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), AddInModule(), nullptr);
  if (memo == nullptr) return nullptr;
  SendMessageA(memo, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  SendMessageA(memo, EM_SETLIMITTEXT, 0, 0);  // lines added by scripts must never be cut off
  return memo;
}

void AddMemoLine(HWND memo, const std::string& line) {
  const LRESULT lines = SendMessageA(memo, EM_GETLINECOUNT, 0, 0);
  const LRESULT lastStart = SendMessageA(memo, EM_LINEINDEX, static_cast<WPARAM>(lines - 1), 0);
  const bool lastLineEmpty = SendMessageA(memo, EM_LINELENGTH, static_cast<WPARAM>(lastStart), 0) == 0;
  const std::string piece = LineToAppend(line, lastLineEmpty);
  SendMessageA(memo, EM_SETSEL, INT_MAX, INT_MAX);  // positions past the end stand for the end
  SendMessageA(memo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(piece.c_str()));
  SendMessageA(memo, EM_SCROLLCARET, 0, 0);
}

std::string MemoText(HWND memo) {
  const int length = GetWindowTextLengthA(memo);
  if (length <= 0) return std::string();
  std::string text(static_cast<size_t>(length) + 1, '\0');
  const int copied = GetWindowTextA(memo, text.data(), length + 1);
  text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
  return text;
}

void ClearMemo(HWND memo) { SetWindowTextA(memo, ""); }
