#include "desktop/win/Win32Forms.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/DesktopHandlers.h"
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

namespace {

// How many bytes each character of the ANSI code page takes, by its first byte.
const CharLengths& AnsiCharLengths() {
  static const CharLengths lengths = [] {
    if (GetACP() == CP_UTF8) return Utf8Lengths();
    CPINFO info{};
    if (!GetCPInfo(CP_ACP, &info) || info.MaxCharSize < 2) return SingleByteLengths();
    std::vector<std::pair<uint8_t, uint8_t>> leads;
    for (int i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i] != 0; i += 2) {
      leads.emplace_back(info.LeadByte[i], info.LeadByte[i + 1]);
    }
    return DoubleByteLengths(leads);
  }();
  return lengths;
}

std::string MemoText(HWND memo) {
  const int length = GetWindowTextLengthA(memo);
  if (length <= 0) return std::string();
  std::string text(static_cast<size_t>(length) + 1, '\0');
  const int copied = GetWindowTextA(memo, text.data(), length + 1);
  text.resize(static_cast<size_t>(copied > 0 ? copied : 0));
  return text;
}

bool LastLineEmpty(HWND memo) {
  const LRESULT lines = SendMessageA(memo, EM_GETLINECOUNT, 0, 0);
  const LRESULT lastStart = SendMessageA(memo, EM_LINEINDEX, static_cast<WPARAM>(lines - 1), 0);
  return SendMessageA(memo, EM_LINELENGTH, static_cast<WPARAM>(lastStart), 0) == 0;
}

// Measures rows in the memo's own font against its formatting rectangle, as it wraps them.
class MemoRuler {
 public:
  explicit MemoRuler(HWND memo) : memo_(memo), dc_(GetDC(memo)) {
    if (dc_ == nullptr) return;
    oldFont_ = SelectObject(dc_, reinterpret_cast<HFONT>(SendMessageA(memo, WM_GETFONT, 0, 0)));
    TEXTMETRICA metrics{};
    RECT format{};
    SendMessageA(memo, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format));
    if (!GetTextMetricsA(dc_, &metrics) || metrics.tmAveCharWidth <= 0) return;
    // A character's width short of the rectangle: the control's own measure may differ by a pixel or two.
    width_ = static_cast<int>(format.right - format.left) - metrics.tmAveCharWidth;
    guess_ = static_cast<size_t>(width_ > 0 ? width_ / metrics.tmAveCharWidth : 0);
  }
  ~MemoRuler() {
    if (dc_ == nullptr) return;
    SelectObject(dc_, oldFont_);
    ReleaseDC(memo_, dc_);
  }
  MemoRuler(const MemoRuler&) = delete;
  MemoRuler& operator=(const MemoRuler&) = delete;

  // Bytes at the start of `rest` that fit on a row. Only a little more than a row is measured, since the
  // system measures every character it is given.
  size_t Fit(std::string_view rest) const {
    if (guess_ < 4) return rest.size();  // not laid out yet: rows of kLongestRow bytes
    size_t window = std::min(rest.size(), 2 * guess_ + 8);
    for (;;) {
      INT fit = 0;
      SIZE size{};
      if (!GetTextExtentExPointA(dc_, rest.data(), static_cast<int>(window), width_, &fit, nullptr, &size)) {
        return rest.size();
      }
      const size_t fitting = static_cast<size_t>(fit > 0 ? fit : 0);
      if (fitting < window || window == rest.size() || window > kLongestRow) return fitting;
      window = std::min(rest.size(), 2 * window);
    }
  }

 private:
  HWND memo_;
  HDC dc_;
  HGDIOBJ oldFont_ = nullptr;
  int width_ = 0;
  size_t guess_ = 0;
};

bool EndsWithCrLf(const std::string& text) {
  return text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0;
}

// A turn of the message loop gives the memo this long at most, and always one part. Each replacement
// costs the edit control some milliseconds whatever its size (it redoes its scroll bar), so parts are
// large.
constexpr auto kTurn = std::chrono::milliseconds(8);
constexpr size_t kPart = 8192;

}  // namespace

void MemoLines::Attach(HWND owner, HWND memo) {
  owner_ = owner;
  memo_ = memo;
}

void MemoLines::Add(const std::string& line) {
  // While lines wait, the memo's last line is the last one waiting.
  const bool lastLineEmpty = waiting_.empty() ? LastLineEmpty(memo_) : EndsWithCrLf(waiting_);
  waiting_ += LineToAppend(line, lastLineEmpty);
  Feed();
}

void MemoLines::Feed() {
  const auto start = std::chrono::steady_clock::now();
  const MemoRuler ruler(memo_);
  const RowFit fit = [&ruler](std::string_view rest) { return ruler.Fit(rest); };
  size_t fed = 0;
  std::string rows;
  while (fed < waiting_.size()) {
    rows.clear();
    fed += BreakRows(std::string_view(waiting_).substr(fed), kPart, fit, AnsiCharLengths(), rows);
    SendMessageA(memo_, EM_SETSEL, INT_MAX, INT_MAX);  // positions past the end stand for the end
    SendMessageA(memo_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(rows.c_str()));
    if (std::chrono::steady_clock::now() - start >= kTurn) break;
  }
  waiting_.erase(0, fed);
  SendMessageA(memo_, EM_SCROLLCARET, 0, 0);
  if (waiting_.empty()) {
    KillTimer(owner_, kTimerId);
  } else {
    SetTimer(owner_, kTimerId, USER_TIMER_MINIMUM, nullptr);
  }
}

void MemoLines::Clear() {
  waiting_.clear();
  KillTimer(owner_, kTimerId);
  SetWindowTextA(memo_, "");
}

std::string MemoLines::Text() const { return WithoutSoftBreaks(MemoText(memo_)) + waiting_; }

bool MemoLines::OnTimer(WPARAM id) {
  if (id != kTimerId) return false;
  // No error may leave a window procedure; what still waits stays in the saves' text.
  try {
    Feed();
  } catch (...) {
    KillTimer(owner_, kTimerId);
  }
  return true;
}
