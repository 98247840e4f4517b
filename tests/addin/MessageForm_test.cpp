// The information window: its form, placement in the emulated host's window or on the desktop, lines,
// file, showing and hiding, dragging and its "Очистить" command.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "desktop/win/InfoWindow.h"
#include "host/lib/EmulatedHost.h"
#include "tests/support/TestSupport.h"
#include "tests/support/win/HighAddresses.h"
#include "tests/support/win/WindowProbe.h"

using host::A;
using namespace testing_support;

namespace {

// On 64-bit Windows every block lies above 4 GB, so that a window's pointer kept in 32 bits shows here.
const bool kHighAddresses = testing_support::AllocateAbove4GB();

constexpr COLORREF kCream = 0x00F0FBFF;
constexpr COLORREF kStripColour = 0x00B27B5B;

HWND FindForm(HWND parent) { return FindWindowExW(parent, nullptr, L"InfoWindow", nullptr); }

// Every method of the window reports success and writes no result value.
class MessageForm : public ProcedureTest {
 protected:
  HWND Form() const {
    HWND inHost = FindForm(host_.MainWindow());
    return inHost != nullptr ? inHost : FindWindowW(L"InfoWindow", nullptr);
  }
  HWND Memo() const { return FindWindowExW(Form(), nullptr, L"Edit", nullptr); }
  HWND Strip() const { return FindWindowExW(Form(), nullptr, L"TPanel", nullptr); }
  std::string Text() const { return WindowTextAnsi(Memo()); }
};

TEST_F(MessageForm, MethodsBeforeTheWindowDoNothing) {
  const std::wstring file = dir_.File(L"early.txt");
  Call(L"MessageFormAddLine", {A(L"lost")});
  Call(L"MessageFormSaveToFile", {A(file), A(true)});
  Call(L"MessageFormShowMode", {A(true)});
  Call(L"ИнформОкноПоказать", {A(false)});
  EXPECT_EQ(Form(), nullptr);
  EXPECT_FALSE(Exists(file));

  Call(L"CreateMessageForm");
  ASSERT_NE(Form(), nullptr);
  EXPECT_EQ(Text(), "");
}

TEST_F(MessageForm, FormHasItsStyleStripAndMemo) {
  Call(L"CreateMessageForm");
  HWND form = FindForm(host_.MainWindow());
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(IsWindowVisible(form));
  const LONG style = GetWindowLongW(form, GWL_STYLE);
  EXPECT_TRUE(style & WS_CHILD);
  EXPECT_FALSE(style & (WS_CAPTION | WS_BORDER | WS_THICKFRAME | WS_SYSMENU | WS_DLGFRAME));
  EXPECT_EQ(GetWindowLongW(form, GWL_EXSTYLE), WS_EX_TOOLWINDOW);
  RECT outer{}, client{};
  GetWindowRect(form, &outer);
  GetClientRect(form, &client);
  EXPECT_EQ(outer.right - outer.left, 585);
  EXPECT_EQ(outer.bottom - outer.top, 161);
  EXPECT_EQ(client.right, 585);
  EXPECT_EQ(client.bottom, 161);
  Canvas background(4, 4);
  SendMessageW(form, WM_ERASEBKGND, reinterpret_cast<WPARAM>(background.Dc()), 0);
  EXPECT_EQ(background.At(1, 1), GetSysColor(COLOR_BTNFACE));

  HWND strip = Strip();
  ASSERT_NE(strip, nullptr);
  const RECT stripAt = RectInParent(strip);
  EXPECT_EQ(stripAt.top, 0);
  EXPECT_EQ(stripAt.bottom, 21);
  EXPECT_EQ(stripAt.right - stripAt.left, 585);
  wchar_t caption[32] = {};
  GetWindowTextW(strip, caption, 32);
  EXPECT_STREQ(caption, L"Информация");
  const LOGFONTW stripFont = FontOf(strip);
  EXPECT_STREQ(stripFont.lfFaceName, L"MS Sans Serif");
  EXPECT_EQ(stripFont.lfHeight, -11);
  EXPECT_EQ(stripFont.lfWeight, FW_BOLD);
  // The strip's colour, and its white caption centred on it.
  Canvas painted(585, 21);
  SendMessageW(strip, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(painted.Dc()), PRF_CLIENT);
  EXPECT_EQ(painted.At(1, 1), kStripColour);
  EXPECT_EQ(painted.At(583, 19), kStripColour);
  int left = 585, right = -1, top = 21, bottom = -1;
  for (int y = 0; y < 21; ++y) {
    for (int x = 0; x < 585; ++x) {
      if (painted.At(x, y) != RGB(255, 255, 255)) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  ASSERT_GE(right, left) << "the caption is drawn in white";
  EXPECT_NEAR((left + right) / 2.0, 292, 3);
  EXPECT_NEAR((top + bottom) / 2.0, 10, 3);

  HWND memo = Memo();
  ASSERT_NE(memo, nullptr);
  const RECT memoAt = RectInParent(memo);
  EXPECT_EQ(memoAt.top, 21);
  EXPECT_EQ(memoAt.bottom, 161);
  EXPECT_EQ(memoAt.right - memoAt.left, 585);
  const LONG memoStyle = GetWindowLongW(memo, GWL_STYLE);
  EXPECT_TRUE(memoStyle & ES_READONLY);
  EXPECT_TRUE(memoStyle & ES_MULTILINE);
  EXPECT_TRUE(memoStyle & WS_VSCROLL);
  EXPECT_FALSE(memoStyle & (WS_HSCROLL | ES_AUTOHSCROLL | WS_BORDER));
  EXPECT_FALSE(IsWindowUnicode(memo)) << "the memo holds ANSI text";
  RECT format{};
  SendMessageW(memo, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format));
  EXPECT_EQ(format.left, 3);
  const LOGFONTW memoFont = FontOf(memo);
  EXPECT_STREQ(memoFont.lfFaceName, L"MS Sans Serif");
  EXPECT_EQ(memoFont.lfHeight, -11);
  const ControlColours memoColours = AskControlColours(form, WM_CTLCOLORSTATIC, memo);
  EXPECT_EQ(memoColours.brush, kCream);
  EXPECT_EQ(memoColours.background, kCream);
}

TEST(MessageFormPlacement, InsideTheHostWindowNearItsRightEdge) {
  const struct { int hostWidth, left; } cases[] = {{1024, 417}, {800, 193}, {1200, 593}};
  for (const auto& c : cases) {
    host::EmulatedHost::Options options;
    options.mainWidth = c.hostWidth;
    host::EmulatedHost host(options);
    host.Call(L"СоздатьИнформОкно", {A(false)});
    HWND form = FindForm(host.MainWindow());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(GetAncestor(form, GA_PARENT), host.MainWindow());
    const RECT at = RectInParent(form);
    EXPECT_EQ(at.left, c.left) << c.hostWidth;
    EXPECT_EQ(at.top, 57);
    EXPECT_EQ(GetWindow(host.MainWindow(), GW_CHILD), form) << "on top of the MDI client";
  }
}

TEST_F(MessageForm, OnTheDesktopNearTheScreensRightEdge) {
  Call(L"CreateMessageForm", {A(true)});
  HWND form = FindWindowW(L"InfoWindow", nullptr);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(FindForm(host_.MainWindow()), nullptr);
  EXPECT_EQ(GetAncestor(form, GA_PARENT), GetDesktopWindow());
  EXPECT_EQ(GetWindowLongW(form, GWL_EXSTYLE), WS_EX_TOOLWINDOW);
  ASSERT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280) << "the virtual display";
  RECT at{};
  GetWindowRect(form, &at);
  EXPECT_EQ(at.left, 675);
  EXPECT_EQ(at.top, 20);
  EXPECT_TRUE(IsWindowVisible(form));
}

TEST_F(MessageForm, SecondCreateChangesNothing) {
  Call(L"CreateMessageForm", {A(false)});
  HWND form = Form();
  Call(L"MessageFormAddLine", {A(L"kept")});
  SetWindowPos(form, nullptr, 10, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  Call(L"CreateMessageForm", {A(true)});
  Call(L"CreateMessageForm", {A(false)});
  EXPECT_EQ(FindWindowW(L"InfoWindow", nullptr), nullptr) << "nothing on the desktop";
  EXPECT_EQ(FindForm(host_.MainWindow()), form);
  EXPECT_EQ(FindWindowExW(host_.MainWindow(), form, L"InfoWindow", nullptr), nullptr);
  const RECT at = RectInParent(form);
  EXPECT_EQ(at.left, 10);
  EXPECT_EQ(at.top, 20);
  EXPECT_EQ(Text(), "kept\r\n");
}

TEST_F(MessageForm, ClearTokenClearsOnlyWhenExact) {
  Call(L"CreateMessageForm");
  const struct {
    const wchar_t* text;
    std::string added;  // empty: the window is cleared
  } cases[] = {
      {L"&&CLEAR_TEXT&&", ""},
      {L"&&clear_text&&", "&&clear_text&&\r\n"},
      {L" &&CLEAR_TEXT&&", " &&CLEAR_TEXT&&\r\n"},
      {L"&&CLEAR_TEXT&& ", "&&CLEAR_TEXT&& \r\n"},
      {L"&&CLEAR_TEXT&&\n", "&&CLEAR_TEXT&&\r\n\r\n"},
  };
  for (const auto& c : cases) {
    Call(L"ИнформОкноДобавитьСтроку", {A(L"before")});
    Call(L"MessageFormAddLine", {A(c.text)});
    EXPECT_EQ(Text(), c.added.empty() ? "" : "before\r\n" + c.added) << host::Utf8(c.text);
    Call(L"MessageFormAddLine", {A(L"&&CLEAR_TEXT&&")});
  }
}

TEST_F(MessageForm, LinesJoinAndScrollIntoView) {
  Call(L"CreateMessageForm");
  Call(L"MessageFormAddLine");
  EXPECT_EQ(Text(), "\r\n") << "no argument adds an empty line";
  Call(L"MessageFormAddLine", {A(L"Привет, 中")});
  EXPECT_EQ(Text(), "\r\n\xCF\xF0\xE8\xE2\xE5\xF2, ?\r\n");
  Call(L"MessageFormAddLine", {A(L"x\ny")});
  EXPECT_EQ(Text(), "\r\n\xCF\xF0\xE8\xE2\xE5\xF2, ?\r\nx\r\ny\r\n");

  for (int i = 0; i < 30; ++i) Call(L"MessageFormAddLine", {A(L"line " + std::to_wstring(i))});
  HWND memo = Memo();
  EXPECT_GT(SendMessageW(memo, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
  const LRESULT lastLine = SendMessageW(memo, EM_GETLINECOUNT, 0, 0) - 2;
  const LRESULT at = SendMessageW(
      memo, EM_POSFROMCHAR,
      static_cast<WPARAM>(SendMessageW(memo, EM_LINEINDEX, static_cast<WPARAM>(lastLine), 0)), 0);
  RECT client{};
  GetClientRect(memo, &client);
  EXPECT_GE(static_cast<short>(HIWORD(at)), 0);
  EXPECT_LT(static_cast<short>(HIWORD(at)) + 11, client.bottom);
}

TEST_F(MessageForm, SavesExactlyAndClearsOnlyAfterWriting) {
  Call(L"CreateMessageForm");
  const std::wstring empty = dir_.File(L"empty.txt");
  Call(L"MessageFormSaveToFile", {A(empty)});
  EXPECT_EQ(GetFileAttributesW(empty.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(ReadFileBytes(empty), "");

  Call(L"MessageFormAddLine", {A(L"a")});
  Call(L"MessageFormAddLine", {A(L"b")});
  const std::wstring kept = dir_.Write(L"kept.txt", std::string(3000, 'q'));
  Call(L"ИнформОкноСохратить", {A(kept)});
  EXPECT_EQ(ReadFileBytes(kept), "a\r\nb\r\n");
  EXPECT_EQ(Text(), "a\r\nb\r\n") << "no second argument: the text stays";

  const std::wstring hidden = dir_.Write(L"hidden.txt", "old");
  SetFileAttributesW(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN);
  Call(L"MessageFormSaveToFile", {A(hidden), A(false)});
  EXPECT_EQ(ReadFileBytes(hidden), "a\r\nb\r\n");
  EXPECT_TRUE(GetFileAttributesW(hidden.c_str()) & FILE_ATTRIBUTE_HIDDEN) << "a hidden file stays hidden";

  Call(L"MessageFormSaveToFile", {A(dir_.File(L"missing\\x.txt")), A(true)});
  Call(L"MessageFormSaveToFile", {A(dir_.File(L"名.txt")), A(true)});
  EXPECT_EQ(Text(), "a\r\nb\r\n") << "nothing written: nothing cleared";

  const std::wstring cleared = dir_.File(L"cleared.txt");
  Call(L"MessageFormSaveToFile", {A(cleared), A(true)});
  EXPECT_EQ(ReadFileBytes(cleared), "a\r\nb\r\n");
  EXPECT_EQ(Text(), "");
  EXPECT_EQ(FilesIn(dir_.Path()).size(), 4u) << "no scratch file or look-alike name is left";
}

TEST_F(MessageForm, ShowsAndHidesKeepingTextAndPlace) {
  Call(L"CreateMessageForm");
  HWND form = Form();
  const RECT before = RectInParent(form);
  Call(L"MessageFormShowMode", {A(false)});
  EXPECT_FALSE(IsWindowVisible(form));
  Call(L"MessageFormAddLine", {A(L"while hidden")});
  SetWindowPos(host_.MdiClient(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  Call(L"MessageFormShowMode");
  EXPECT_TRUE(IsWindowVisible(form));
  EXPECT_EQ(GetWindow(host_.MainWindow(), GW_CHILD), form) << "brought to the top";
  const RECT after = RectInParent(form);
  EXPECT_TRUE(EqualRect(&before, &after));
  EXPECT_EQ(Text(), "while hidden\r\n");
  Call(L"MessageFormShowMode", {A(true)});
  EXPECT_TRUE(IsWindowVisible(form));
}

TEST_F(MessageForm, UserCannotCloseIt) {
  Call(L"CreateMessageForm", {A(true)});
  HWND form = Form();
  SendMessageW(form, WM_CLOSE, 0, 0);
  SendMessageW(form, WM_SYSCOMMAND, SC_CLOSE, 0);
  host_.Pump(50);
  EXPECT_TRUE(IsWindow(form));
  EXPECT_TRUE(IsWindowVisible(form));
}

// Watches the messages sent on this thread for the drag command.
HHOOK watchHook = nullptr;
std::vector<std::pair<HWND, WPARAM>> sysCommands;

LRESULT CALLBACK WatchSysCommands(int code, WPARAM wParam, LPARAM lParam) {
  const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lParam);
  if (code == HC_ACTION && sent->message == WM_SYSCOMMAND) sysCommands.emplace_back(sent->hwnd, sent->wParam);
  return CallNextHookEx(watchHook, code, wParam, lParam);
}

TEST_F(MessageForm, PressOnTheStripOrTheTextStartsAMove) {
  Call(L"CreateMessageForm");
  HWND form = Form();
  watchHook = SetWindowsHookExW(WH_CALLWNDPROC, WatchSysCommands, nullptr, GetCurrentThreadId());
  ASSERT_NE(watchHook, nullptr);
  const struct {
    HWND target;
    UINT down, up;
  } presses[] = {{Strip(), WM_LBUTTONDOWN, WM_LBUTTONUP},
                 {Memo(), WM_LBUTTONDOWN, WM_LBUTTONUP},
                 {Strip(), WM_RBUTTONDOWN, WM_LBUTTONUP},
                 {Memo(), WM_MBUTTONDOWN, WM_LBUTTONUP}};
  for (const auto& press : presses) {
    sysCommands.clear();
    // The move ends at the next release of the button; it is queued behind the press.
    PostMessageW(press.target, press.down, MK_LBUTTON, MAKELPARAM(5, 5));
    PostMessageW(form, press.up, 0, MAKELPARAM(5, 5));
    host_.Pump(100);
    ASSERT_EQ(sysCommands.size(), 1u);
    EXPECT_EQ(sysCommands[0].first, form);
    EXPECT_EQ(sysCommands[0].second, 0xF012u);
  }
  UnhookWindowsHookEx(watchHook);
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(SendMessageW(Memo(), EM_GETSEL, 0, 0), 0) << "the press selects no text";
}

TEST_F(MessageForm, DraggingTheStripMovesTheWindow) {
  Call(L"CreateMessageForm", {A(true)});
  HWND form = Form();
  RECT before{};
  GetWindowRect(form, &before);
  const POINT grip{before.left + 100, before.top + 10};
  ASSERT_TRUE(SetCursorPos(grip.x, grip.y));
  PostMessageW(Strip(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 10));
  ASSERT_TRUE(SetCursorPos(grip.x - 40, grip.y + 30));
  PostMessageW(form, WM_MOUSEMOVE, MK_LBUTTON, 0);
  PostMessageW(form, WM_LBUTTONUP, 0, 0);
  host_.Pump(100);
  RECT after{};
  GetWindowRect(form, &after);
  EXPECT_EQ(after.left, before.left - 40);
  EXPECT_EQ(after.top, before.top + 30);
}

// Answers the confirmation box of the "Очистить" command, noting what it asked.
HHOOK answerHook = nullptr;
int answer = IDNO;
std::wstring boxCaption, boxText;
bool boxHasYesAndNoOnly = false;

LRESULT CALLBACK AnswerBox(int code, WPARAM wParam, LPARAM lParam) {
  wchar_t className[16] = {};
  if (code == HCBT_ACTIVATE && GetClassNameW(reinterpret_cast<HWND>(wParam), className, 16) &&
      std::wstring(className) == L"#32770") {
    auto box = reinterpret_cast<HWND>(wParam);
    wchar_t text[128] = {};
    GetWindowTextW(box, text, 128);
    boxCaption = text;
    GetDlgItemTextW(box, 0xFFFF, text, 128);
    boxText = text;
    boxHasYesAndNoOnly = GetDlgItem(box, IDYES) != nullptr && GetDlgItem(box, IDNO) != nullptr &&
                         GetDlgItem(box, IDOK) == nullptr && GetDlgItem(box, IDCANCEL) == nullptr;
    PostMessageW(box, WM_COMMAND, static_cast<WPARAM>(answer), 0);
  }
  return CallNextHookEx(answerHook, code, wParam, lParam);
}

TEST_F(MessageForm, ClearCommandAsksFirst) {
  Call(L"CreateMessageForm");
  answerHook = SetWindowsHookExW(WH_CBT, AnswerBox, nullptr, GetCurrentThreadId());
  ASSERT_NE(answerHook, nullptr);
  const struct {
    int answer;
    std::string left;
  } cases[] = {{IDNO, "keep\r\n"}, {IDYES, ""}};
  for (const auto& c : cases) {
    Call(L"MessageFormAddLine", {A(L"&&CLEAR_TEXT&&")});
    Call(L"MessageFormAddLine", {A(L"keep")});
    answer = c.answer;
    boxCaption.clear();
    SendMessageW(Form(), WM_COMMAND, InfoWindow::kClearCommand, 0);
    EXPECT_EQ(boxCaption, L"1C:Tarvex");
    EXPECT_EQ(boxText, L"Очистить текст?");
    EXPECT_TRUE(boxHasYesAndNoOnly);
    EXPECT_EQ(Text(), c.left);
  }
  UnhookWindowsHookEx(answerHook);
}

// Picks the first item of a context menu once it is open, noting the menu's items.
HHOOK menuHook = nullptr;
std::vector<std::wstring> menuItems;
bool picked = false;

LRESULT CALLBACK PickFirstItem(int code, WPARAM wParam, LPARAM lParam) {
  const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lParam);
  if (code == HC_ACTION && sent->message == WM_INITMENUPOPUP) {
    auto menu = reinterpret_cast<HMENU>(sent->wParam);
    menuItems.clear();
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
      wchar_t text[64] = {};
      GetMenuStringW(menu, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
      menuItems.emplace_back(text);
    }
  }
  if (code == HC_ACTION && sent->message == WM_ENTERIDLE && sent->wParam == MSGF_MENU && !picked) {
    picked = true;
    PostMessageW(sent->hwnd, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(sent->hwnd, WM_KEYDOWN, VK_RETURN, 0);
  }
  return CallNextHookEx(menuHook, code, wParam, lParam);
}

TEST_F(MessageForm, MemoContextMenuOffersTheClearCommand) {
  Call(L"CreateMessageForm");
  Call(L"MessageFormAddLine", {A(L"to clear")});
  menuHook = SetWindowsHookExW(WH_CALLWNDPROC, PickFirstItem, nullptr, GetCurrentThreadId());
  answerHook = SetWindowsHookExW(WH_CBT, AnswerBox, nullptr, GetCurrentThreadId());
  answer = IDYES;
  boxCaption.clear();
  RECT memo{};
  GetWindowRect(Memo(), &memo);
  PostMessageW(Memo(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(Memo()),
               MAKELPARAM(memo.left + 20, memo.top + 20));
  host_.Pump(200);
  UnhookWindowsHookEx(answerHook);
  UnhookWindowsHookEx(menuHook);
  EXPECT_EQ(menuItems, (std::vector<std::wstring>{L"Очистить"}));
  EXPECT_EQ(boxCaption, L"1C:Tarvex");
  EXPECT_EQ(Text(), "");
}

TEST(MessageFormUnload, UnloadingTheLibraryTakesTheWindowAway) {
  for (bool onDesktop : {false, true}) {
    host::EmulatedHost host;
    host.Call(L"CreateMessageForm", {A(onDesktop)});
    HWND form = FindWindowW(L"InfoWindow", nullptr);
    if (form == nullptr) form = FindForm(host.MainWindow());
    ASSERT_NE(form, nullptr);
    host.UnloadLibrary();
    EXPECT_FALSE(IsWindow(form)) << "its window procedure went with the library";
    host.Pump(50);
  }
}

}  // namespace
