// The Windows side of the tests' helpers: the registry, files through the Win32 calls, datagrams, child
// processes.
#include <windows.h>
#include <winsock2.h>

#include <string>

#include "binding/win/WinHandles.h"
#include "tests/support/TestSupport.h"

namespace testing_support {

namespace {
const wchar_t kKey[] = L"Software\\V8Uzi";

bool ReadValue(const std::wstring& name, std::wstring& value) {
  wchar_t buffer[2048] = {};
  DWORD bytes = sizeof(buffer) - sizeof(wchar_t);
  if (RegGetValueW(HKEY_CURRENT_USER, kKey, name.c_str(), RRF_RT_REG_SZ, nullptr, buffer, &bytes) !=
      ERROR_SUCCESS) {
    return false;
  }
  value = buffer;
  return true;
}

void WriteValue(const std::wstring& name, const std::wstring* value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return;
  }
  if (value != nullptr) {
    RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value->c_str()),
                   static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t)));
  } else {
    RegDeleteValueW(key, name.c_str());
  }
  RegCloseKey(key);
}
}  // namespace

ScopedSetting::ScopedSetting(const std::wstring& name, const std::wstring& value) : name_(name) {
  hadValue_ = ReadValue(name_, oldValue_);
  WriteValue(name_, &value);
}

ScopedSetting::ScopedSetting(const std::wstring& name) : name_(name) {
  hadValue_ = ReadValue(name_, oldValue_);
  WriteValue(name_, nullptr);
}

ScopedSetting::~ScopedSetting() { WriteValue(name_, hadValue_ ? &oldValue_ : nullptr); }

TempDir::TempDir() {
  wchar_t base[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, base);
  static LONG counter = 0;
  for (;;) {
    std::wstring candidate = std::wstring(base) + L"v8uzi-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                             std::to_wstring(InterlockedIncrement(&counter));
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
  }
}

namespace {
void RemoveTree(const std::wstring& dir) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring full = dir + L"\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(full);
      } else {
        SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(full.c_str());
      }
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  RemoveDirectoryW(dir.c_str());
}
}  // namespace

TempDir::~TempDir() { RemoveTree(path_); }

std::wstring TempDir::Write(const std::wstring& name, const std::string& bytes) const {
  std::wstring full = File(name);
  HANDLE h =
      CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
  }
  return full;
}

std::string ReadFileBytes(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::string();
  std::string out;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof(buffer), &got, nullptr) && got > 0) out.append(buffer, got);
  CloseHandle(h);
  return out;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<std::wstring> FilesIn(const std::wstring& dir) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

const wchar_t kConsoleHost[] = L"v8host.exe";

std::wstring LibraryFile(const std::wstring& target) { return target + L".dll"; }

// From the export directory of the loaded module, whose names are sorted already.
std::vector<std::string> ExportedNames(HMODULE module) {
  auto* base = reinterpret_cast<const uint8_t*>(module);
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  std::vector<std::string> result;
  for (DWORD i = 0; i < exports->NumberOfNames; ++i)
    result.emplace_back(reinterpret_cast<const char*>(base + names[i]));
  return result;
}

size_t MemoryInUse() {
  size_t bytes = 0;
  MEMORY_BASIC_INFORMATION region{};
  for (const char* at = nullptr; VirtualQuery(at, &region, sizeof(region)) == sizeof(region);
       at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) bytes += region.RegionSize;
    if (static_cast<const char*>(region.BaseAddress) + region.RegionSize < at) break;
  }
  return bytes;
}

bool SendLoopbackDatagram(uint16_t port, const std::string& text) {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return false;
  const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool sent = s != INVALID_SOCKET &&
                    sendto(s, text.data(), static_cast<int>(text.size()), 0, reinterpret_cast<sockaddr*>(&to),
                           sizeof(to)) == static_cast<int>(text.size());
  if (s != INVALID_SOCKET) closesocket(s);
  WSACleanup();
  return sent;
}

ProgramRun RunBuildProgram(const std::wstring& program, const std::wstring& arguments, uint32_t timeoutMs) {
  std::wstring command = L"\"" + host::ProgramFolder() + program + L"\" " + arguments;

  ProgramRun run;
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
    run.output = "CreatePipe failed: error " + std::to_string(GetLastError());
    return run;
  }
  const KernelHandle reader(readEnd);
  KernelHandle writer(writeEnd);
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION child{};
  // Under Wine, with other tests loading the machine, a run has ended at once with no output: a start that
  // fails is tried again, and what failed stays in the output when none succeeds.
  bool started = false;
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    if (attempt > 0) Sleep(200);
    started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                             &child) != FALSE;
    if (!started) run.output += "CreateProcess failed: error " + std::to_string(GetLastError()) + "\n";
  }
  if (!started) return run;
  run.output.clear();
  const KernelHandle process(child.hProcess), thread(child.hThread);
  writer.Reset();

  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  bool ended = false;
  for (;;) {
    DWORD waiting = 0;
    while (PeekNamedPipe(reader.Get(), nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0) {
      char buffer[4096];
      DWORD got = 0;
      if (!ReadFile(reader.Get(), buffer, waiting < sizeof(buffer) ? waiting : sizeof(buffer), &got,
                    nullptr) ||
          got == 0) {
        break;
      }
      run.output.append(buffer, got);
    }
    if (ended) break;  // what it wrote before it ended has been read
    ended = WaitForSingleObject(process.Get(), 20) == WAIT_OBJECT_0;
    if (!ended && GetTickCount64() > deadline) {
      TerminateProcess(process.Get(), 0xFFFFFFFF);
      WaitForSingleObject(process.Get(), 5000);
      ended = true;
    }
  }
  DWORD exitCode = 0;
  if (GetExitCodeProcess(process.Get(), &exitCode)) run.exitCode = exitCode;
  return run;
}

}  // namespace testing_support
