// Commands on the host's main window, and the colour dialog answered by the test itself: a thread timer
// of the test's thread runs inside the dialog's modal loop, finds the dialog and works its controls.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "binding/win/HostWindow.h"
#include "host/lib/EmulatedHost.h"
#include "tests/support/win/HighAddresses.h"

namespace {

// On 64-bit Windows every block lies above 4 GB, so that a window's pointer kept in 32 bits shows here.
const bool kHighAddresses = testing_support::AllocateAbove4GB();

using host::A;

// Test programs that run beside this one may take the activation away from its thread at any moment;
// when this thread has an active window, it must be the host's.
::testing::AssertionResult ActiveUnlessTakenElsewhere(HWND main) {
  HWND active = GetActiveWindow();
  if (active == main) return ::testing::AssertionSuccess();
  DWORD owner = 0;
  HWND foreground = GetForegroundWindow();
  if (active == nullptr && foreground != nullptr) GetWindowThreadProcessId(foreground, &owner);
  if (owner != 0 && owner != GetCurrentProcessId()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "active window " << active << ", host window " << main;
}

TEST(MainWindow, Main1CHandleIsTheHostMainWindowOnEveryCall) {
  host::EmulatedHost h;
  const int32_t expected = static_cast<int32_t>(reinterpret_cast<intptr_t>(h.MainWindow()));
  ASSERT_NE(expected, 0);
  for (const wchar_t* name : {L"Main1CHandle", L"ИдентификаторГлавногоОкна", L"Main1CHandle"}) {
    host::Result r = h.Call(name);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.tag, static_cast<uint32_t>(v8abi::VTYPE_I4));
    EXPECT_EQ(r.integer, expected);
  }
}

TEST(MainWindow, MaxMainMaximisesAndActivatesTheHostWindowAndStaysSo) {
  host::EmulatedHost h;
  ASSERT_FALSE(IsZoomed(h.MainWindow()));
  for (const wchar_t* name : {L"MaxMain", L"МаксимизироватьГлавное"}) {
    host::Result r = h.Call(name);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.IsEmpty());
    h.Pump(20);
    EXPECT_TRUE(IsZoomed(h.MainWindow())) << host::Utf8(name);
    EXPECT_TRUE(IsWindowVisible(h.MainWindow()));
    EXPECT_TRUE(ActiveUnlessTakenElsewhere(h.MainWindow()));
  }
}

TEST(MainWindow, TestReportsSuccessAndWritesNothing) {
  host::EmulatedHost h;
  for (const wchar_t* name : {L"Test", L"Тест"}) {
    host::Result r = h.Call(name);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.IsEmpty());
  }
  EXPECT_TRUE(h.Events().empty());
}

// ---- The colour dialog ----

// Control numbers of the system colour dialog's red, green and blue fields.
constexpr int kRedField = 706;
constexpr int kGreenField = 707;
constexpr int kBlueField = 708;

struct DialogAnswer {
  enum Action { Confirm, Cancel, Close } action = Cancel;
  const wchar_t* red = nullptr;  // typed into the fields when set
  const wchar_t* green = nullptr;
  const wchar_t* blue = nullptr;

  HWND hostWindow = nullptr;

  // What the test saw while the dialog was open.
  bool seen = false;
  RECT placement{};
  bool hostEnabled = true;
  bool fieldsShown = true;
  std::wstring initial[3];
  int waitedTicks = 0;
  bool forcedShut = false;
};

DialogAnswer* answer = nullptr;  // the one the timer works on

BOOL CALLBACK TakeDialog(HWND window, LPARAM found) {
  wchar_t name[16] = {};
  GetClassNameW(window, name, 16);
  if (std::wstring(name) == L"#32770" && IsWindowVisible(window)) {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

HWND OpenDialog() {
  HWND found = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), TakeDialog, reinterpret_cast<LPARAM>(&found));
  return found;
}

std::wstring FieldText(HWND dialog, int field) {
  wchar_t text[16] = {};
  GetDlgItemTextW(dialog, field, text, 16);
  return text;
}

void CALLBACK AnswerDialog(HWND, UINT, UINT_PTR, DWORD) {
  HWND dialog = OpenDialog();
  if (dialog == nullptr) return;
  DialogAnswer& a = *answer;
  if (a.seen) {
    // Answered and still open: shut it so that the test fails instead of hanging.
    if (++a.waitedTicks > 100) {
      a.forcedShut = true;
      EndDialog(dialog, 0);
    }
    return;
  }
  a.seen = true;
  GetWindowRect(dialog, &a.placement);
  a.hostEnabled = IsWindowEnabled(a.hostWindow);
  a.fieldsShown = IsWindowVisible(GetDlgItem(dialog, kRedField));
  a.initial[0] = FieldText(dialog, kRedField);
  a.initial[1] = FieldText(dialog, kGreenField);
  a.initial[2] = FieldText(dialog, kBlueField);
  switch (a.action) {
    case DialogAnswer::Confirm:
      if (a.red != nullptr) SetDlgItemTextW(dialog, kRedField, a.red);
      if (a.green != nullptr) SetDlgItemTextW(dialog, kGreenField, a.green);
      if (a.blue != nullptr) SetDlgItemTextW(dialog, kBlueField, a.blue);
      PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
      break;
    case DialogAnswer::Cancel:
      PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
      break;
    case DialogAnswer::Close:
      PostMessageW(dialog, WM_CLOSE, 0, 0);
      break;
  }
}

// Runs SelectColor with the answer given; the timer answers from inside the dialog's message loop.
host::Result SelectColor(host::EmulatedHost& h, DialogAnswer& a) {
  answer = &a;
  a.hostWindow = h.MainWindow();
  const UINT_PTR timer = SetTimer(nullptr, 0, 30, AnswerDialog);
  host::Result r = h.Call(L"SelectColor");
  KillTimer(nullptr, timer);
  answer = nullptr;
  return r;
}

struct ColourCase {
  const char* label;
  DialogAnswer::Action action;
  const wchar_t* red;
  const wchar_t* green;
  const wchar_t* blue;
  int32_t colour;
};

class ColourDialog : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ColourDialog, GivesTheConfirmedColourOrZero) {
  const ColourCase& c = GetParam();
  host::EmulatedHost h;
  DialogAnswer a;
  a.action = c.action;
  a.red = c.red;
  a.green = c.green;
  a.blue = c.blue;
  host::Result r = SelectColor(h, a);
  ASSERT_TRUE(a.seen) << "the dialog did not open";
  EXPECT_FALSE(a.forcedShut) << "the dialog ignored the answer";
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.tag, static_cast<uint32_t>(v8abi::VTYPE_I4));
  EXPECT_EQ(r.integer, c.colour);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ColourDialog,
    ::testing::Values(ColourCase{"Cancel", DialogAnswer::Cancel, nullptr, nullptr, nullptr, 0},
                      ColourCase{"Close", DialogAnswer::Close, nullptr, nullptr, nullptr, 0},
                      ColourCase{"PureRed", DialogAnswer::Confirm, L"255", L"0", L"0", 255},
                      ColourCase{"PureBlue", DialogAnswer::Confirm, L"0", L"0", L"255", 16711680},
                      ColourCase{"Mixed", DialogAnswer::Confirm, L"18", L"52", L"86", 0x563412},
                      ColourCase{"UntouchedBlack", DialogAnswer::Confirm, nullptr, nullptr, nullptr, 0}),
    [](const ::testing::TestParamInfo<ColourCase>& info) { return std::string(info.param.label); });

TEST(ColourDialogWindow, OpensBlackInBasicFormOnTheFirstMonitorWhileTheHostWaits) {
  host::EmulatedHost h;
  DialogAnswer first;
  first.action = DialogAnswer::Confirm;
  first.red = L"200";
  ASSERT_EQ(SelectColor(h, first).integer, 200);
  DialogAnswer a;
  a.action = DialogAnswer::Cancel;
  SelectColor(h, a);
  ASSERT_TRUE(a.seen);

  EXPECT_EQ(a.initial[0], L"0") << "starts black each time, nothing carried over";
  EXPECT_EQ(a.initial[1], L"0");
  EXPECT_EQ(a.initial[2], L"0");
  EXPECT_FALSE(a.fieldsShown) << "the custom-colour section stays folded";

  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor));
  const RECT& m = monitor.rcMonitor;
  const LONG width = a.placement.right - a.placement.left;
  const LONG height = a.placement.bottom - a.placement.top;
  EXPECT_EQ(a.placement.left, m.left + (m.right - m.left - width) / 2);
  EXPECT_EQ(a.placement.top, m.top + (m.bottom - m.top - height) / 3);

  EXPECT_FALSE(a.hostEnabled) << "the host's windows are disabled while the dialog is open";
  EXPECT_TRUE(IsWindowEnabled(h.MainWindow()));
  EXPECT_TRUE(ActiveUnlessTakenElsewhere(h.MainWindow())) << "activated again afterwards";
}

// The dialog's own loop serves the thread's messages meanwhile: timer ticks still reach the host.
TEST(ColourDialogWindow, TimerTicksGoOnWhileTheDialogIsOpen) {
  host::EmulatedHost h;
  h.Call(L"SetTimer", {A(20), A(0)});
  DialogAnswer a;
  a.action = DialogAnswer::Cancel;
  answer = &a;
  // Answer only after some ticks have come due.
  const UINT_PTR timer = SetTimer(nullptr, 0, 300, AnswerDialog);
  h.Call(L"SelectColor");
  KillTimer(nullptr, timer);
  answer = nullptr;
  ASSERT_TRUE(a.seen);
  h.HostConnection().Deliver();
  EXPECT_FALSE(h.Events().empty());
}

}  // namespace
