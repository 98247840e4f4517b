// StartBase asks the shell to open the batch file on the central server's share, hidden. The test takes
// the add-in's import of the shell call, so nothing is really launched.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/lib/EmulatedHost.h"
#include "tests/support/TestSupport.h"

namespace {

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

// Points the module's import of dll!function at replacement.
bool RedirectImport(HMODULE module, const char* dll, const char* function, void* replacement) {
  BYTE* base = reinterpret_cast<BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return false;
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       d->Name != 0; ++d) {
    if (_stricmp(reinterpret_cast<const char*>(base + d->Name), dll) != 0) continue;
    const DWORD namesAt = d->OriginalFirstThunk != 0 ? d->OriginalFirstThunk : d->FirstThunk;
    const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + namesAt);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
      DWORD old = 0;
      if (!VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE, &old))
        return false;
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), old, &old);
      return true;
    }
  }
  return false;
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
      {nullptr, "\\\\localhost\\BASE\\StartBaseRemote.bat"},
      // A setting that would reach outside the server's share, or none at all, opens nothing.
      {L"srv\\C$\\Windows", nullptr},
      {L"srv/x", nullptr},
      {L"srv name", nullptr},
      {L"", nullptr},
  };
  for (const Case& c : cases) {
    const std::string what = c.setting ? host::Utf8(c.setting) : "(no setting)";
    shellCalls.clear();
    {
      auto setting = c.setting
                         ? std::make_unique<testing_support::ScopedSetting>(L"CentralServerHost", c.setting)
                         : std::make_unique<testing_support::ScopedSetting>(L"CentralServerHost");
      host::EmulatedHost h;
      ASSERT_TRUE(RedirectImport(h.Library(), "shell32.dll", "ShellExecuteA",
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

}  // namespace
