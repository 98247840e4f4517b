// The console host run as a user runs it: a script file in, results and messages out.
#include <gtest/gtest.h>

#include <string>

#include "V8UziVersion.h"
#include "host/lib/EmulatedHost.h"
#include "tests/support/TestSupport.h"

namespace {

using HostRun = testing_support::ProgramRun;

HostRun RunConsoleHost(const std::wstring& arguments) {
  return testing_support::RunBuildProgram(testing_support::kConsoleHost, arguments);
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

// Events print as the loop delivers them, after the line that raised them and before the next line's.
TEST(ConsoleHost, PrintsEachEventAfterTheLineThatRaisedIt) {
  HostRun run = RunScript(
      "IMAPCreate()\n"
      "IMAPSendAlert(\"first\")\n"
      "IMAPSendAlert(\"\xD0\xB2\xD1\x82\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB5 \"\"quoted\"\"\")\n"
      "Test()\n");
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  // Found as a whole: the system may add lines of its own to the program's error output.
  const std::string expected =
      "IMAPCreate = 143\n"
      "IMAPSendAlert = Undefined\n"
      "event NET_DLL IMAP_MSG \"first\"\n"
      "IMAPSendAlert = Undefined\n"
      "event NET_DLL IMAP_MSG \"\xD0\xB2\xD1\x82\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB5 \"\"quoted\"\"\"\n"
      "Test = Undefined\n";
  EXPECT_NE(run.output.find(expected), std::string::npos) << run.output;
}

TEST(ConsoleHost, DescribesTheTableThroughTheHostInterfaces) {
  HostRun run = RunConsoleHost(L"--describe");
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_NE(run.output.find("classes TV8Net extension V8Uzi\n"), std::string::npos) << run.output;
  // Read from the library file: its version resource on Windows, its version section on Linux.
  EXPECT_NE(run.output.find("\nversion " V8UZI_VERSION_TEXT "\n"), std::string::npos) << run.output;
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
