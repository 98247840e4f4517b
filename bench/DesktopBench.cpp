// Time per call of the side panel's and the information window's line and progress methods through the
// host, with the windows shown on the virtual display, and of saving the memo, each beside a reference in
// the same run: the same work done directly on a bare edit control and a plain file write.
// One long line (16 KB and 64 KB, with blanks and without) added to an empty memo is timed beside a short
// line added the same way: the call, which holds the host's thread, and the time until the memo shows it.
// Usage: DesktopBench.exe [lines] [long line lengths in KB...]   Prints one line per measurement.
#include <windows.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "desktop/portable/MemoText.h"
#include "host/lib/EmulatedHost.h"

namespace {

template <typename Body>
void Measure(const char* label, int calls, Body body) {
  std::printf("%-56s %8.3f ms/call  (%d calls)\n", label, bench::MillisecondsPerCall(calls, body), calls);
}

std::string Narrow(const std::wstring& text) {
  std::string out(text.size() * 2 + 1, '\0');
  const int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), out.data(),
                                    static_cast<int>(out.size()), nullptr, nullptr);
  out.resize(static_cast<size_t>(n > 0 ? n : 0));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int lines = argc > 1 ? std::atoi(argv[1]) : 300;
  wchar_t folder[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, folder);
  const std::wstring file = std::wstring(folder) + L"v8uzi-desktop-bench.txt";
  const std::wstring text = L"Строка журнала обмена с центральной базой, номер ";

  host::EmulatedHost host;
  host.Call(L"SetPanel");
  host.Call(L"CreateMessageForm");
  host.Pump(100);

  // Reference: a bare ANSI edit control of the panel memo's size and style, lines added directly.
  HWND bare =
      CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL, 300,
                      300, 184, 500, host.MdiClient(), nullptr, GetModuleHandleW(nullptr), nullptr);
  SendMessageA(bare, EM_SETLIMITTEXT, 0, 0);
  Measure("reference: EM_REPLACESEL on a bare edit control", lines, [&](int i) {
    const std::string line = Narrow(text + std::to_wstring(i)) + "\r\n";
    SendMessageA(bare, EM_SETSEL, INT_MAX, INT_MAX);
    SendMessageA(bare, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line.c_str()));
    SendMessageA(bare, EM_SCROLLCARET, 0, 0);
  });
  Measure("V8Uzi AddLineToLeftPanel", lines,
          [&](int i) { host.Call(L"AddLineToLeftPanel", {host::A(text + std::to_wstring(i))}); });
  Measure("V8Uzi MessageFormAddLine", lines,
          [&](int i) { host.Call(L"MessageFormAddLine", {host::A(text + std::to_wstring(i))}); });
  Measure("V8Uzi ProgressPosition (a new position each call)", lines,
          [&](int i) { host.Call(L"ProgressPosition", {host::A(i % 101)}); });

  std::string memo(static_cast<size_t>(GetWindowTextLengthA(bare)) + 1, '\0');
  memo.resize(static_cast<size_t>(GetWindowTextA(bare, memo.data(), static_cast<int>(memo.size()))));
  char label[96];
  std::snprintf(label, sizeof(label), "reference: CreateFile + WriteFile of %zu bytes", memo.size());
  Measure(label, 50, [&](int) { bench::WriteWholeFile(file, memo); });
  Measure("V8Uzi SavePanel2File (same text, whole file or nothing)", 50,
          [&](int) { host.Call(L"SavePanel2File", {host::A(file)}); });

  // A long line into an emptied memo, beside a short one added the same way.
  const auto emptyMemos = [&] {
    host.Call(L"ClearPanel");
    host.Call(L"MessageFormAddLine", {host::A(L"&&CLEAR_TEXT&&")});
  };
  const auto lineOf = [](size_t length, bool blanks) {
    const std::wstring word = L"обмен";
    std::wstring line;
    while (line.size() < length) line += blanks && line.size() % 6 == 5 ? L' ' : word[line.size() % 6 % 5];
    return line;
  };
  // The call's own time, then how long the message loop takes until the memo shows all of the line (what a
  // save writes at once, the memo's text without the soft breaks between its rows).
  HWND panelMemo = FindWindowExW(FindWindowExW(host.MdiClient(), nullptr, L"SidePanel", nullptr), nullptr,
                                 L"Edit", nullptr);
  HWND infoMemo = FindWindowExW(FindWindowExW(host.MainWindow(), nullptr, L"InfoWindow", nullptr), nullptr,
                                L"Edit", nullptr);
  const auto timeLine = [&](const char* what, const std::wstring& line) {
    for (const wchar_t* method : {L"AddLineToLeftPanel", L"MessageFormAddLine"}) {
      const bool panel = method[0] == L'A';
      emptyMemos();
      host.Pump(0);
      const double start = bench::Seconds();
      host.Call(method, {host::A(line)});
      const double call = bench::Seconds();
      if (panel) {
        host.Call(L"SavePanel2File", {host::A(file)});
      } else {
        host.Call(L"MessageFormSaveToFile", {host::A(file)});
      }
      const double saved = bench::Seconds();
      WIN32_FILE_ATTRIBUTE_DATA data{};
      GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data);
      const int whole = static_cast<int>(data.nFileSizeLow);
      HWND memo = panel ? panelMemo : infoMemo;
      const auto shownLength = [memo] {
        std::string held(static_cast<size_t>(GetWindowTextLengthA(memo)) + 1, '\0');
        held.resize(static_cast<size_t>(GetWindowTextA(memo, held.data(), static_cast<int>(held.size()))));
        return WithoutSoftBreaks(held).size();
      };
      while (shownLength() < static_cast<size_t>(whole)) host.Pump(2);
      const double shown = bench::Seconds();
      std::printf("%-19s %-27s call %9.3f ms, save %8.3f ms, shown after %9.3f ms\n",
                  host::Utf8(method).c_str(), what, (call - start) * 1000, (saved - call) * 1000,
                  (shown - start - (saved - call)) * 1000);
    }
  };
  timeLine("short line (49 chars)", text + L"0");
  std::vector<int> kilobytes;
  for (int i = 2; i < argc; ++i) kilobytes.push_back(std::atoi(argv[i]));
  if (argc <= 2) kilobytes = {16, 64};
  for (const int kb : kilobytes) {
    for (const bool blanks : {true, false}) {
      std::snprintf(label, sizeof(label), "%d KB line, %s", kb, blanks ? "words" : "no blanks");
      timeLine(label, lineOf(static_cast<size_t>(kb) * 1024, blanks));
    }
  }

  DeleteFileW(file.c_str());
  DestroyWindow(bare);
  return 0;
}
