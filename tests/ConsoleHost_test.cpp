// The console host run as a user runs it: a script file in, results and messages out.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "host/lib/EmulatedHost.h"
#include "tests/support/TestSupport.h"

namespace {

struct HostRun {
  DWORD exitCode = 0xFFFFFFFF;
  std::string output;  // UTF-8
};

HostRun RunConsoleHost(const std::wstring& arguments) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring dir = self;
  dir = dir.substr(0, dir.find_last_of(L"\\/") + 1);
  std::wstring command = L"\"" + dir + L"v8host.exe\" " + arguments;

  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  CreatePipe(&readEnd, &writeEnd, &sa, 0);
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  HostRun run;
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
    return run;
  }
  CloseHandle(writeEnd);
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(readEnd, buffer, sizeof(buffer), &got, nullptr) && got > 0) run.output.append(buffer, got);
  WaitForSingleObject(pi.hProcess, 60000);
  GetExitCodeProcess(pi.hProcess, &run.exitCode);
  CloseHandle(readEnd);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return run;
}

HostRun RunScript(const std::string& utf8Script) {
  testing_support::TempDir dir;
  std::wstring path = dir.Write(L"script.v8s", utf8Script);
  return RunConsoleHost(L"\"" + path + L"\"");
}

TEST(ConsoleHost, RunsStatementsByEitherNameWithDefaultsAndProperties) {
  HostRun run = RunScript(
      "# a comment line\n"
      "\n"
      "Test()\n"
      "\xD0\xA2\xD0\xB5\xD1\x81\xD1\x82()   # \xD0\xA2\xD0\xB5\xD1\x81\xD1\x82 = Test\n"
      "LampColor(Undefined)\n"
      "PropertyMainTimerInterval = 0\n"
      "pump 10\n");
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  EXPECT_NE(run.output.find("Test = Undefined\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\xD0\xA2\xD0\xB5\xD1\x81\xD1\x82 = Undefined\n"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("LampColor = Undefined\n"), std::string::npos) << run.output;
}

TEST(ConsoleHost, DescribesTheTableThroughTheHostInterfaces) {
  HostRun run = RunConsoleHost(L"--describe");
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_NE(run.output.find("classes TV8Net extension V8Uzi\n"), std::string::npos) << run.output;
  EXPECT_NE(
      run.output.find("17 Ping / \xD0\x9F\xD0\xB8\xD0\xBD\xD0\xB3 (2) defaults: -, 2500; returns a value\n"),
      std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find(
                "18 UDPSend / UDP_\xD0\xA1\xD0\xBE\xD0\xBE\xD0\xB1\xD1\x89\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5"
                " (3) defaults: \"nil_message\", 8050, \"\"; returns a value\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(
      run.output.find("5 StartBase / \xD0\x97\xD0\xB0\xD0\xBF\xD1\x83\xD1\x81\xD1\x82\xD0\xB8\xD1\x82\xD1\x8C"
                      "\xD0\xA6\xD0\xB5\xD0\xBD\xD1\x82\xD1\x80\xD0\xB0\xD0\xBB\xD1\x8C\xD0\xBD\xD1\x83\xD1"
                      "\x8E (0); returns a value\n"),
      std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("property 0 PropertyMainTimerInterval / "
                            "\xD0\x98\xD0\xBD\xD1\x82\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB0\xD0\xBB\xD0\xA2\xD0\xB0"
                            "\xD0\xB9\xD0\xBC\xD0\xB5\xD1\x80\xD0\xB0"
                            " readable writable\n"),
            std::string::npos)
      << run.output;
}

TEST(ConsoleHost, StopsWithTheLineNumberOnABadLine) {
  struct Case {
    const char* script;
    const char* message;
  };
  const Case cases[] = {
      {"Test()\nTest(\n", "line 2: "},
      {"NoSuchMethod()\n", "line 1: unknown method"},
      {"Test()\n\nPing()\n", "line 3: missing argument 1 has no default"},
      {"Test(1)\n", "line 1: too many arguments"},
      {"Ping(\"x\nTest()\n", "line 1: the text has no closing quote"},
      {"Test() extra\n", "line 1: unexpected text"},
      {"pump -5\n", "line 1: pump takes milliseconds"},
  };
  for (const Case& c : cases) {
    HostRun run = RunScript(c.script);
    EXPECT_NE(run.exitCode, 0u) << c.script;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.script << "\n" << run.output;
  }
}

}  // namespace
