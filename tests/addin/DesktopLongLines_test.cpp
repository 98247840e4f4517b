// Long lines in the side panel and the information window: every character reaches the memo and the
// saved file, in the order added, and the memo shows the line in rows that it does not wrap again.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "desktop/portable/MemoText.h"
#include "host/lib/EmulatedHost.h"
#include "tests/support/TestSupport.h"
#include "tests/support/win/HighAddresses.h"
#include "tests/support/win/WindowProbe.h"

using host::A;
using namespace testing_support;

namespace {

// On 64-bit Windows every block lies above 4 GB, so that a window's pointer kept in 32 bits shows here.
const bool kHighAddresses = testing_support::AllocateAbove4GB();

// One of the two windows with a memo, as a script reaches it.
struct Window {
  const char* name;
  const wchar_t* create;
  const wchar_t* add;
  const wchar_t* save;
  const wchar_t* clear;  // a method, or the information window's clear token
  bool clearIsToken;
  const wchar_t* formClass;
  bool inMdiClient;
};

const Window kWindows[] = {
    {"SidePanel", L"SetPanel", L"AddLineToLeftPanel", L"SavePanel2File", L"ClearPanel", false, L"SidePanel",
     true},
    {"MessageForm", L"CreateMessageForm", L"MessageFormAddLine", L"MessageFormSaveToFile", L"&&CLEAR_TEXT&&",
     true, L"InfoWindow", false},
};

// A line of `length` characters: Cyrillic words with blanks between them, or one word without any.
std::wstring LongLine(size_t length, bool blanks) {
  const std::wstring word = L"Обмен";
  std::wstring line;
  while (line.size() < length) line += blanks && line.size() % 6 == 5 ? L' ' : word[line.size() % 6 % 5];
  return line;
}

std::string Ansi1251(const std::wstring& text) {
  std::string out(text.size() * 2 + 1, '\0');
  const int n = WideCharToMultiByte(1251, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                    static_cast<int>(out.size()), nullptr, nullptr);
  out.resize(static_cast<size_t>(n > 0 ? n : 0));
  return out;
}

class DesktopLongLines : public ProcedureTest, public ::testing::WithParamInterface<Window> {
 protected:
  void SetUp() override {
    Call(GetParam().create);
    ASSERT_NE(Memo(), nullptr);
  }
  HWND Memo() const {
    HWND parent = GetParam().inMdiClient ? host_.MdiClient() : host_.MainWindow();
    return FindWindowExW(FindWindowExW(parent, nullptr, GetParam().formClass, nullptr), nullptr, L"Edit",
                         nullptr);
  }
  void Add(const std::wstring& line) { Call(GetParam().add, {A(line)}); }
  void Clear() {
    if (GetParam().clearIsToken) {
      Call(GetParam().add, {A(GetParam().clear)});
    } else {
      Call(GetParam().clear);
    }
  }
  std::string Saved() {
    const std::wstring path = dir_.File(L"memo.txt");
    Call(GetParam().save, {A(path)});
    return ReadFileBytes(path);
  }
  // Runs the message loop until the memo shows `expected` (without its soft breaks), for a minute at most.
  std::string ShownOnce(const std::string& expected) {
    std::string shown;
    for (int i = 0; i < 3000; ++i) {
      shown = WithoutSoftBreaks(WindowTextAnsi(Memo()));
      if (shown.size() >= expected.size()) break;
      host_.Pump(20);
    }
    return shown;
  }
};

TEST_P(DesktopLongLines, EveryCharacterReachesTheMemoAndTheFileInOrder) {
  const struct {
    const char* what;
    std::wstring line;
  } cases[] = {
      {"64 KB of words", LongLine(65536, true)},
      {"64 KB without a blank", LongLine(65536, false)},
      {"long lines inside one text", LongLine(9000, true) + L"\n" + LongLine(7000, false) + L"\r\nend"},
      {"tabs and a character outside the code page",
       std::wstring(3000, L'\t') + L"中" + LongLine(5000, true)},
  };
  for (const auto& c : cases) {
    Clear();
    Add(L"first");
    Add(c.line);
    Add(L"last");
    const std::string expected = "first\r\n" + WithCrLf(Ansi1251(c.line)) + "\r\nlast\r\n";
    EXPECT_EQ(Saved(), expected) << c.what << ": saved at once";
    EXPECT_EQ(ShownOnce(expected), expected) << c.what << ": shown";
    EXPECT_EQ(Saved(), expected) << c.what << ": saved once shown";
  }
}

TEST_P(DesktopLongLines, MemoShowsALongLineInRowsItDoesNotWrapAgain) {
  const std::wstring line = LongLine(65536, false);
  Add(line);
  ShownOnce(WithCrLf(Ansi1251(line)) + "\r\n");
  const std::string text = WindowTextAnsi(Memo());
  size_t rows = 1, widest = 0;
  for (size_t begin = 0, end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1, ++rows) {
    widest = std::max(widest, end - begin);
  }
  EXPECT_LE(widest, kLongestRow + 2) << "every line of the memo's text is one row";
  EXPECT_EQ(SendMessageA(Memo(), EM_GETLINECOUNT, 0, 0), static_cast<LRESULT>(rows))
      << "and the memo shows each on a line of its own";
}

TEST_P(DesktopLongLines, RowsAreAsWideAsTheMemoWouldWrapThem) {
  // The same line in a bare edit control of the memo's size, style and font, wrapped by the control itself.
  const std::wstring line = LongLine(3000, true);
  RECT bounds{};
  GetClientRect(Memo(), &bounds);
  HWND bare = CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL, 0, 0,
                              bounds.right, bounds.bottom, GetParent(Memo()), nullptr, nullptr, nullptr);
  ASSERT_NE(bare, nullptr);
  SendMessageA(bare, WM_SETFONT, SendMessageA(Memo(), WM_GETFONT, 0, 0), FALSE);
  RECT format{};
  SendMessageA(Memo(), EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format));
  SendMessageA(bare, EM_SETRECT, 0, reinterpret_cast<LPARAM>(&format));
  SetWindowTextA(bare, (Ansi1251(line) + "\r\n").c_str());
  const LRESULT wrapped = SendMessageA(bare, EM_GETLINECOUNT, 0, 0);
  DestroyWindow(bare);

  Add(line);
  ShownOnce(Ansi1251(line) + "\r\n");
  const LRESULT ours = SendMessageA(Memo(), EM_GETLINECOUNT, 0, 0);
  EXPECT_GE(ours, wrapped);
  EXPECT_LE(ours, wrapped + wrapped / 10 + 1) << "hardly more rows than the memo's own wrapping";
}

TEST_P(DesktopLongLines, ClearingDropsWhatIsStillToBeShown) {
  Add(LongLine(300000, true));
  Clear();
  Add(L"after");
  host_.Pump(300);
  EXPECT_EQ(WindowTextAnsi(Memo()), "after\r\n");
  EXPECT_EQ(Saved(), "after\r\n");
}

INSTANTIATE_TEST_SUITE_P(Windows, DesktopLongLines, ::testing::ValuesIn(kWindows),
                         [](const ::testing::TestParamInfo<Window>& info) { return info.param.name; });

TEST(DesktopLongLinesSave, InformationWindowSavedAndClearedWhileALineIsStillToBeShown) {
  host::EmulatedHost host;
  TempDir dir;
  CallProcedure(host, L"CreateMessageForm");
  const std::wstring line = LongLine(200000, false);
  CallProcedure(host, L"MessageFormAddLine", {A(line)});
  const std::wstring path = dir.File(L"saved.txt");
  CallProcedure(host, L"MessageFormSaveToFile", {A(path), A(true)});
  host.Pump(300);
  EXPECT_EQ(ReadFileBytes(path), Ansi1251(line) + "\r\n");
  HWND memo = FindWindowExW(FindWindowExW(host.MainWindow(), nullptr, L"InfoWindow", nullptr), nullptr,
                            L"Edit", nullptr);
  EXPECT_EQ(WindowTextAnsi(memo), "");
}

}  // namespace
