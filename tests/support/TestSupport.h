// Helpers shared by the add-in's tests.
#pragma once

#include <windows.h>

#include <string>

#include "host/lib/EmulatedHost.h"

namespace testing_support {

// Sets (or, with no value, removes) one string value under HKCU\Software\V8Uzi for the life of the
// object and restores the previous state afterwards. Settings are read when the add-in loads, so make
// the EmulatedHost after this. Test programs that use it never run beside each other.
class ScopedSetting {
 public:
  ScopedSetting(const std::wstring& name, const std::wstring& value);
  explicit ScopedSetting(const std::wstring& name);
  ~ScopedSetting();
  ScopedSetting(const ScopedSetting&) = delete;
  ScopedSetting& operator=(const ScopedSetting&) = delete;

 private:
  std::wstring name_;
  bool hadValue_ = false;
  std::wstring oldValue_;
};

// A fresh empty directory under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::wstring& Path() const { return path_; }  // no trailing separator
  std::wstring File(const std::wstring& name) const { return path_ + L"\\" + name; }
  // Writes the bytes to a file below the directory and returns its full path.
  std::wstring Write(const std::wstring& name, const std::string& bytes) const;

 private:
  std::wstring path_;
};

std::string ReadFileBytes(const std::wstring& path);

// Windows-1251 text as UTF-16 (tests state Cyrillic expectations in the host's terms).
std::wstring FromAnsi1251(const std::string& bytes);

}  // namespace testing_support
