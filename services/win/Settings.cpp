#include "services/Settings.h"

#include <windows.h>

#include "binding/NarrowText.h"
#include "binding/win/WinHandles.h"

namespace {

Settings& Current() {
  static Settings settings;
  return settings;
}

void ReadString(HKEY key, const wchar_t* name, std::string& target) {
  DWORD type = 0;
  DWORD bytes = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS || type != REG_SZ) return;
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &bytes) !=
      ERROR_SUCCESS) {
    return;
  }
  value.resize(wcsnlen(value.c_str(), value.size()));
  target = ToNarrow(value);
}

}  // namespace

const Settings& CurrentSettings() { return Current(); }

void ReleaseSettings() { Current() = Settings(); }

void LoadSettings() {
  Current() = Settings();
  RegistryKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\V8Uzi", 0, KEY_READ, key.Out()) != ERROR_SUCCESS) return;
  ReadString(key.Get(), L"CentralServerHost", Current().CentralServerHost);
  ReadString(key.Get(), L"DefaultKeyPhrase", Current().DefaultKeyPhrase);
}
