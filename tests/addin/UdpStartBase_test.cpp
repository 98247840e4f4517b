// StartBase asks the shell to open the batch file on the central server's share, hidden. The test takes
// the add-in's import of the shell call, so nothing is really launched. Linux has no such share to open:
// there StartBase starts nothing at all.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/wait.h>

#include <cerrno>
#endif

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/lib/EmulatedHost.h"
#include "tests/support/TestSupport.h"
#if defined(_WIN32)
#include "tests/support/win/ImportRedirect.h"
#endif

namespace {

#if defined(_WIN32)
struct ShellCall {
  HWND owner;
  std::string verb, file;
  bool hasParameters, hasDirectory;
  INT show;
};
std::vector<ShellCall> shellCalls;

HINSTANCE WINAPI RecordShellExecute(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory,
                                    INT show) {
  shellCalls.push_back(
      {owner, verb ? verb : "", file ? file : "", parameters != nullptr, directory != nullptr, show});
  return reinterpret_cast<HINSTANCE>(42);
}

struct Case {
  const wchar_t* setting;  // null: no setting, the delivered value applies
  const char* path;        // null: the shell is not asked
};

TEST(UdpStartBase, OpensTheBatchFileOnTheCentralServersShareHidden) {
  const Case cases[] = {
      {L"127.0.0.1", "\\\\127.0.0.1\\BASE\\StartBaseRemote.bat"},
      {L"CENTRAL-01.corp", "\\\\CENTRAL-01.corp\\BASE\\StartBaseRemote.bat"},
      {L"ЦЕНТР", "\\\\\xD6\xC5\xCD\xD2\xD0\\BASE\\StartBaseRemote.bat"},
      {L"центр_1.Корп", "\\\\\xF6\xE5\xED\xF2\xF0_1.\xCA\xEE\xF0\xEF\\BASE\\StartBaseRemote.bat"},
      {nullptr, "\\\\localhost\\BASE\\StartBaseRemote.bat"},
      // A setting that would reach outside the server's share, or none at all, opens nothing.
      {L"srv\\C$\\Windows", nullptr},
      {L"srv/x", nullptr},
      {L"srv name", nullptr},
      {L"", nullptr},
      // Nor does one that changes what the path means: the device namespace, the parent directory, a web
      // share over HTTPS, or what the command interpreter running the batch file would expand.
      {L".", nullptr},
      {L"..", nullptr},
      {L"srv.", nullptr},
      {L".srv", nullptr},
      {L"a..b", nullptr},
      {L"name@SSL@443", nullptr},
      {L"a&calc", nullptr},
      {L"a^b", nullptr},
      {L"%USERNAME%", nullptr},
      {L"«ЦЕНТР»", nullptr},
      {L"ЦЕНТР\u00A0", nullptr},
  };
  for (const Case& c : cases) {
    const std::string what = c.setting ? host::Utf8(c.setting) : "(no setting)";
    shellCalls.clear();
    {
      auto setting = c.setting
                         ? std::make_unique<testing_support::ScopedSetting>(L"CentralServerHost", c.setting)
                         : std::make_unique<testing_support::ScopedSetting>(L"CentralServerHost");
      host::EmulatedHost h;
      ASSERT_TRUE(testing_support::RedirectImport(h.Library(), "shell32.dll", "ShellExecuteA",
                                                  reinterpret_cast<void*>(&RecordShellExecute)));
      const host::Result r = h.Call(c.path ? L"StartBase" : L"ЗапуститьЦентральную");
      EXPECT_TRUE(r.ok) << what;
    }
    if (c.path == nullptr) {
      EXPECT_TRUE(shellCalls.empty()) << what;
      continue;
    }
    ASSERT_EQ(shellCalls.size(), 1u) << what;
    const ShellCall& call = shellCalls[0];
    EXPECT_EQ(call.owner, nullptr);
    EXPECT_EQ(call.verb, "open");
    EXPECT_EQ(call.file, c.path) << what;
    EXPECT_FALSE(call.hasParameters);
    EXPECT_FALSE(call.hasDirectory);
    EXPECT_EQ(call.show, SW_HIDE);
  }
}

#else
TEST(UdpStartBase, StartsNothingOnLinux) {
  for (const wchar_t* setting : {L"127.0.0.1", L"CENTRAL-01.corp", L"ЦЕНТР"}) {
    const testing_support::ScopedSetting central(L"CentralServerHost", setting);
    host::EmulatedHost h;
    testing_support::CallProcedure(h, L"StartBase");
    testing_support::CallProcedure(h, L"ЗапуститьЦентральную");
    // No child of this process was started, whether it is still running or has ended.
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << host::Utf8(setting);
    EXPECT_EQ(errno, ECHILD) << host::Utf8(setting);
  }
}
#endif

}  // namespace
