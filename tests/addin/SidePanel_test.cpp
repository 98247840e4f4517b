// The side panel inside the emulated host's MDI client: its form, placement, progress bar, lines and file.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <string>
#include <vector>

#include "host/lib/EmulatedHost.h"
#include "tests/support/TestSupport.h"
#include "tests/support/win/HighAddresses.h"
#include "tests/support/win/WindowProbe.h"

using host::A;
using host::Arg;
using namespace testing_support;

namespace {

// On 64-bit Windows every block lies above 4 GB, so that a window's pointer kept in 32 bits shows here.
const bool kHighAddresses = testing_support::AllocateAbove4GB();

constexpr COLORREF kCream = 0x00F0FBFF;
constexpr COLORREF kGradientStart = 0x0071B8FF;
constexpr COLORREF kGradientEnd = 0x0000274F;

// Every method of the panel reports success and writes no result value.
class SidePanel : public ProcedureTest {
 protected:
  HWND Panel() const { return FindWindowExW(host_.MdiClient(), nullptr, L"SidePanel", nullptr); }
  HWND Memo() const { return FindWindowExW(Panel(), nullptr, L"Edit", nullptr); }
  HWND Strip() const { return FindWindowExW(Panel(), nullptr, L"TPanel", nullptr); }
  HWND Bar() const { return FindWindowExW(Strip(), nullptr, L"TGradientBar", nullptr); }
  int Position() const { return static_cast<int>(SendMessageW(Bar(), PBM_GETPOS, 0, 0)); }
  std::string Saved(const std::wstring& name) {
    const std::wstring path = dir_.File(name);
    Call(L"SavePanel2File", {A(path)});
    return ReadFileBytes(path);
  }
};

TEST_F(SidePanel, MethodsBeforeThePanelDoNothing) {
  const std::wstring file = dir_.File(L"early.txt");
  Call(L"AddLineToLeftPanel", {A(L"lost")});
  Call(L"ProgressPosition", {A(40)});
  Call(L"ClearPanel");
  Call(L"SavePanel2File", {A(file)});
  Call(L"LampColor", {A(1)});
  EXPECT_EQ(Panel(), nullptr);
  EXPECT_FALSE(Exists(file));

  Call(L"SetPanel");
  ASSERT_NE(Panel(), nullptr);
  EXPECT_EQ(Position(), 0);
  EXPECT_EQ(Saved(L"after.txt"), "");
  Call(L"LampColor", {A(L"red")});
}

TEST_F(SidePanel, FormHasItsCaptionBorderControlsAndColours) {
  Call(L"SetPanel");
  HWND panel = Panel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(GetAncestor(panel, GA_PARENT), host_.MdiClient());
  EXPECT_TRUE(IsWindowVisible(panel));
  wchar_t caption[32] = {};
  GetWindowTextW(panel, caption, 32);
  EXPECT_STREQ(caption, L"Панель");
  const LONG style = GetWindowLongW(panel, GWL_STYLE);
  EXPECT_TRUE(style & WS_CHILD);
  EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_FALSE(style & WS_THICKFRAME);
  EXPECT_NE(SendMessageW(panel, WM_GETICON, ICON_BIG, 0), 0);
  EXPECT_NE(SendMessageW(panel, WM_GETICON, ICON_SMALL, 0), 0);

  Canvas form(8, 8);
  SendMessageW(panel, WM_ERASEBKGND, reinterpret_cast<WPARAM>(form.Dc()), 0);
  EXPECT_EQ(form.At(4, 4), kCream);

  HWND memo = Memo(), strip = Strip(), bar = Bar();
  ASSERT_NE(memo, nullptr);
  ASSERT_NE(strip, nullptr);
  ASSERT_NE(bar, nullptr);
  const SIZE client = ClientSize(panel);
  const RECT stripAt = RectInParent(strip), memoAt = RectInParent(memo), barAt = RectInParent(bar);
  EXPECT_EQ(stripAt.top, 0);
  EXPECT_EQ(stripAt.bottom, 21);
  EXPECT_EQ(stripAt.right - stripAt.left, client.cx);
  EXPECT_EQ(barAt.left, 0);
  EXPECT_EQ(barAt.top, 0);
  EXPECT_EQ(barAt.right, stripAt.right - stripAt.left);
  EXPECT_EQ(barAt.bottom, 21);
  EXPECT_EQ(memoAt.top, 21);
  EXPECT_EQ(memoAt.bottom, client.cy);
  EXPECT_EQ(memoAt.right - memoAt.left, client.cx);
  EXPECT_FALSE(IsWindowEnabled(strip));
  Canvas stripCanvas(client.cx, 21);
  SendMessageW(strip, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(stripCanvas.Dc()), PRF_CLIENT);
  EXPECT_EQ(stripCanvas.At(2, 2), kCream);

  const LONG memoStyle = GetWindowLongW(memo, GWL_STYLE);
  EXPECT_TRUE(memoStyle & ES_MULTILINE);
  EXPECT_TRUE(memoStyle & WS_VSCROLL);
  EXPECT_FALSE(memoStyle & WS_HSCROLL);
  EXPECT_FALSE(memoStyle & ES_AUTOHSCROLL) << "long lines wrap";
  EXPECT_FALSE(memoStyle & ES_READONLY);
  EXPECT_FALSE(memoStyle & WS_BORDER);
  EXPECT_FALSE(GetWindowLongW(memo, GWL_EXSTYLE) & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE));
  EXPECT_FALSE(IsWindowUnicode(memo)) << "the memo holds ANSI text";
  const LOGFONTW font = FontOf(memo);
  EXPECT_STREQ(font.lfFaceName, L"Tahoma");
  EXPECT_EQ(font.lfHeight, -11);
  EXPECT_EQ(font.lfCharSet, RUSSIAN_CHARSET);
  const ControlColours memoColours = AskControlColours(panel, WM_CTLCOLOREDIT, memo);
  EXPECT_EQ(memoColours.brush, kCream);
  EXPECT_EQ(memoColours.background, kCream);

  PBRANGE range{};
  SendMessageW(bar, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
  EXPECT_EQ(range.iLow, 0);
  EXPECT_EQ(range.iHigh, 100);
  EXPECT_EQ(GetWindowTextLengthW(bar), 0);
}

TEST_F(SidePanel, IconComesInFourSizes) {
  HRSRC found = FindResourceW(host_.Library(), L"LPFORMICON", reinterpret_cast<LPCWSTR>(RT_GROUP_ICON));
  ASSERT_NE(found, nullptr);
  const auto* group = static_cast<const BYTE*>(LockResource(LoadResource(host_.Library(), found)));
  ASSERT_NE(group, nullptr);
  // GRPICONDIR: reserved, type, count; then 14-byte entries starting with width and height.
  const WORD count = *reinterpret_cast<const WORD*>(group + 4);
  std::vector<int> widths;
  for (WORD i = 0; i < count; ++i) {
    const BYTE* entry = group + 6 + 14 * i;
    EXPECT_EQ(entry[0], entry[1]) << "square";
    widths.push_back(entry[0]);
  }
  EXPECT_EQ(widths, (std::vector<int>{64, 48, 32, 16}));
}

// The panel's natural outer width: its design client width of 184 with the frame of its style.
int NaturalWidth(HWND panel) {
  RECT r{0, 0, 184, 525};
  AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongW(panel, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongW(panel, GWL_EXSTYLE)));
  return r.right - r.left;
}

struct WidthCase {
  Arg requested;
  int expected;  // 0: the natural width
};

class SidePanelWidth : public SidePanel, public ::testing::WithParamInterface<WidthCase> {};

TEST_P(SidePanelWidth, WidensOnlyPastTheNaturalWidth) {
  Call(L"SetPanel", {GetParam().requested});
  HWND panel = Panel();
  ASSERT_NE(panel, nullptr);
  const int natural = NaturalWidth(panel);
  ASSERT_LT(natural, 200) << "the default width must widen the panel";
  RECT r{};
  GetWindowRect(panel, &r);
  EXPECT_EQ(r.right - r.left, GetParam().expected == 0 ? natural : GetParam().expected);
  EXPECT_EQ(RectInParent(Memo()).right, ClientSize(panel).cx) << "the controls follow the width";
}

INSTANTIATE_TEST_SUITE_P(Cases, SidePanelWidth,
                         ::testing::Values(WidthCase{Arg::Missing(), 200}, WidthCase{A(100), 0},
                                           WidthCase{A(-5), 0}, WidthCase{A(300), 300}));

TEST_F(SidePanel, AlignsLeftAgainstTheWorkAreaWithinTheMdiClient) {
  Call(L"SetPanel");
  RECT work{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  const SIZE mdi = ClientSize(host_.MdiClient());
  ASSERT_LT(mdi.cy, work.bottom - work.top) << "the host window is smaller than the work area here";
  const RECT at = RectInParent(Panel());
  EXPECT_EQ(at.left, work.left);
  EXPECT_EQ(at.top, work.top);
  EXPECT_EQ(at.bottom, mdi.cy) << "cut to what the MDI client shows";
  // The panel is on top of its siblings.
  EXPECT_EQ(GetWindow(host_.MdiClient(), GW_CHILD), Panel());
}

TEST_F(SidePanel, WindowMenuHasNoCloseAndThePanelStays) {
  Call(L"SetPanel");
  HWND panel = Panel();
  HMENU menu = GetSystemMenu(panel, FALSE);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND), static_cast<UINT>(-1));
  EXPECT_NE(GetMenuState(menu, SC_MOVE, MF_BYCOMMAND), static_cast<UINT>(-1));
  EXPECT_NE(GetMenuState(menu, SC_MINIMIZE, MF_BYCOMMAND), static_cast<UINT>(-1));
  SendMessageW(panel, WM_SYSCOMMAND, SC_CLOSE, 0);
  SendMessageW(panel, WM_CLOSE, 0, 0);
  host_.Pump(50);
  EXPECT_TRUE(IsWindow(panel));
  EXPECT_EQ(Panel(), panel);
}

TEST_F(SidePanel, SecondSetPanelChangesNothing) {
  Call(L"SetPanel");
  HWND panel = Panel();
  SetWindowPos(panel, nullptr, 30, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  Call(L"AddLineToLeftPanel", {A(L"kept")});
  RECT before{};
  GetWindowRect(panel, &before);

  Call(L"SetPanel", {A(400)});
  Call(L"БоковаяПанель", {A(500)});
  EXPECT_EQ(Panel(), panel);
  EXPECT_EQ(FindWindowExW(host_.MdiClient(), panel, L"SidePanel", nullptr), nullptr) << "one panel only";
  RECT after{};
  GetWindowRect(panel, &after);
  EXPECT_TRUE(EqualRect(&before, &after));
  EXPECT_EQ(WindowTextAnsi(Memo()), "kept\r\n");
}

TEST_F(SidePanel, WithoutAnMdiClientNothingIsMadeUntilOneExists) {
  DestroyWindow(host_.MdiClient());
  Call(L"SetPanel");
  EXPECT_EQ(FindWindowExW(host_.MainWindow(), nullptr, L"SidePanel", nullptr), nullptr);
  EXPECT_EQ(FindWindowW(L"SidePanel", nullptr), nullptr);
  Call(L"AddLineToLeftPanel", {A(L"x")});

  HWND mdi = CreateWindowExW(0, L"V8MDIClient", L"", WS_CHILD | WS_VISIBLE, 0, 0, 600, 400,
                             host_.MainWindow(), nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(mdi, nullptr);
  Call(L"SetPanel");
  EXPECT_NE(FindWindowExW(mdi, nullptr, L"SidePanel", nullptr), nullptr);
}

TEST_F(SidePanel, ProgressIsClampedAndRedrawnOnlyOnChange) {
  Call(L"SetPanel");
  const struct {
    Arg position;
    int expected;
  } cases[] = {{A(37), 37}, {A(150), 100},       {A(100), 100}, {A(-5), 0},
               {A(50), 50}, {Arg::Missing(), 0}, {A(L"75"), 75}};
  for (const auto& c : cases) {
    Call(L"ProgressPosition", {c.position});
    EXPECT_EQ(Position(), c.expected);
  }

  HWND bar = Bar();
  Call(L"Прогресс", {A(20)});
  ValidateRect(bar, nullptr);
  Call(L"ProgressPosition", {A(20)});
  EXPECT_FALSE(GetUpdateRect(bar, nullptr, FALSE)) << "the same position draws nothing";
  Call(L"ProgressPosition", {A(-1)});
  Call(L"ProgressPosition", {A(0)});
  EXPECT_TRUE(GetUpdateRect(bar, nullptr, FALSE));
}

TEST_F(SidePanel, BarShowsTheGradientUpToItsPosition) {
  Call(L"SetPanel");
  HWND bar = Bar();
  const SIZE size = ClientSize(bar);
  Canvas canvas(size.cx, size.cy);
  auto paint = [&](int position) {
    Call(L"ProgressPosition", {A(position)});
    SendMessageW(bar, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas.Dc()), PRF_CLIENT);
  };
  paint(150);
  EXPECT_EQ(canvas.At(0, size.cy / 2), kGradientStart);
  EXPECT_EQ(canvas.At(size.cx - 1, size.cy / 2), kGradientEnd);
  paint(-5);
  for (int x = 0; x < size.cx; x += 7) EXPECT_EQ(canvas.At(x, size.cy / 2), kCream) << x;
  paint(50);
  EXPECT_EQ(canvas.At(0, 0), kGradientStart);
  EXPECT_NE(canvas.At(size.cx / 2 - 2, size.cy / 2), kCream);
  EXPECT_EQ(canvas.At(size.cx / 2 + 2, size.cy / 2), kCream);
}

TEST_F(SidePanel, SavesTheMemoExactly) {
  Call(L"SetPanel");
  Call(L"AddLineToLeftPanel", {A(L"a")});
  Call(L"ДобавитьСтрокуВПанель", {A(L"b")});
  EXPECT_EQ(Saved(L"ab.txt"), "a\r\nb\r\n");
  EXPECT_EQ(WindowTextAnsi(Memo()), "a\r\nb\r\n") << "the memo keeps its text";

  const std::wstring existing = dir_.Write(L"old.txt", std::string(5000, 'z'));
  Call(L"СохранитьСодержимоеПанели", {A(existing)});
  EXPECT_EQ(ReadFileBytes(existing), "a\r\nb\r\n") << "replaced, not appended";

  Call(L"ClearPanel");
  EXPECT_EQ(Saved(L"empty.txt"), "");
  EXPECT_TRUE(Exists(dir_.File(L"empty.txt")));
  EXPECT_EQ(FilesIn(dir_.Path()).size(), 3u) << "no scratch file is left";
}

TEST_F(SidePanel, LinesJoinAsTheMemoHoldsThem) {
  Call(L"SetPanel");
  const struct {
    const char* typed;  // what the user left in the memo
    Arg line;
    std::string expected;
  } cases[] = {
      {"", A(L"Привет"), "\xCF\xF0\xE8\xE2\xE5\xF2\r\n"},
      {"", A(L"a中b"), "a?b\r\n"},  // outside the code page
      {"", A(5), "\r\n"},           // not a string: an empty line
      {"", A(L""), "\r\n"},
      {"", A(L"x\ny\r\nz"), "x\r\ny\r\nz\r\n"},
      {"typed", A(L"b"), "typed\r\nb"},
      {"typed\r\n", A(L"b"), "typed\r\nb\r\n"},
  };
  for (const auto& c : cases) {
    SetWindowTextA(Memo(), c.typed);
    Call(L"AddLineToLeftPanel", {c.line});
    EXPECT_EQ(WindowTextAnsi(Memo()), c.expected) << c.typed;
    EXPECT_EQ(Saved(L"lines.txt"), c.expected);
  }
}

TEST_F(SidePanel, NewLineIsScrolledIntoView) {
  Call(L"SetPanel");
  for (int i = 0; i < 80; ++i) Call(L"AddLineToLeftPanel", {A(L"line " + std::to_wstring(i))});
  HWND memo = Memo();
  EXPECT_GT(SendMessageW(memo, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
  const LRESULT lastLine = SendMessageW(memo, EM_GETLINECOUNT, 0, 0) - 2;  // the last one is empty
  const LRESULT start = SendMessageW(memo, EM_LINEINDEX, static_cast<WPARAM>(lastLine), 0);
  const LRESULT at = SendMessageW(memo, EM_POSFROMCHAR, static_cast<WPARAM>(start), 0);
  POINT p{static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
  const SIZE memoSize = ClientSize(memo);
  EXPECT_GE(p.y, 0);
  EXPECT_LT(p.y + 11, memoSize.cy);
  MapWindowPoints(memo, host_.MdiClient(), &p, 1);
  EXPECT_LT(p.y + 11, ClientSize(host_.MdiClient()).cy) << "and the MDI client shows it";
}

TEST_F(SidePanel, FailedSaveWritesNothingAndKeepsTheText) {
  Call(L"SetPanel");
  Call(L"AddLineToLeftPanel", {A(L"text")});
  const std::wstring missingDir = dir_.File(L"no-such-dir\\out.txt");
  Call(L"SavePanel2File", {A(missingDir)});
  EXPECT_FALSE(Exists(missingDir));

  const std::wstring locked = dir_.Write(L"locked.txt", "old contents");
  SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_READONLY);
  Call(L"SavePanel2File", {A(locked)});
  SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ReadFileBytes(locked), "old contents");

  Call(L"SavePanel2File", {A(dir_.Path())});  // a folder
  Call(L"SavePanel2File", {A(L"")});
  // A name the code page cannot spell is not written under any look-alike name.
  Call(L"SavePanel2File", {A(dir_.File(L"名.txt"))});
  EXPECT_EQ(FilesIn(dir_.Path()), (std::vector<std::wstring>{L"locked.txt"}));
  EXPECT_EQ(WindowTextAnsi(Memo()), "text\r\n");
}

TEST_F(SidePanel, RelativeNameCountsFromTheCurrentDirectory) {
  Call(L"SetPanel");
  Call(L"AddLineToLeftPanel", {A(L"here")});
  wchar_t previous[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(dir_.Path().c_str()));
  Call(L"SavePanel2File", {A(L"relative.txt")});
  SetCurrentDirectoryW(previous);
  EXPECT_EQ(ReadFileBytes(dir_.File(L"relative.txt")), "here\r\n");
}

TEST(SidePanelUnload, UnloadingTheLibraryTakesThePanelAway) {
  host::EmulatedHost host;
  host.Call(L"SetPanel");
  HWND panel = FindWindowExW(host.MdiClient(), nullptr, L"SidePanel", nullptr);
  ASSERT_NE(panel, nullptr);
  host.UnloadLibrary();
  EXPECT_FALSE(IsWindow(panel)) << "its window procedure went with the library";
  host.Pump(50);
}

}  // namespace
