#include "desktop/win/AtomicFile.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "binding/NarrowText.h"
#include "binding/win/WinHandles.h"
#include "desktop/portable/TempSibling.h"

namespace {

bool WriteAll(HANDLE file, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return true;
}

enum class Scratch { Filled, Taken, Failed };

// Creates the scratch file (never opening one that exists) and fills it. When it was created but could
// not be filled, it is removed again.
Scratch FillScratch(const std::wstring& scratch, const std::string& bytes) {
  KernelHandle file(
      CreateFileW(scratch.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return GetLastError() == ERROR_FILE_EXISTS ? Scratch::Taken : Scratch::Failed;
  const bool ok = WriteAll(file.Get(), bytes) && FlushFileBuffers(file.Get());
  // A write the system could not finish may show only when the file is closed.
  if (CloseHandle(file.Release()) && ok) return Scratch::Filled;
  DeleteFileW(scratch.c_str());
  return Scratch::Failed;
}

}  // namespace

std::optional<std::wstring> ExactNarrowName(const std::wstring& name) {
  if (!WideToCodePageExact(name, kNarrowCodePage)) return std::nullopt;
  return name;
}

bool WriteWholeFile(const std::wstring& path, const std::string& bytes) {
  if (path.empty()) return false;
  // A rename may replace what opening the file for writing may not: a read-only file or a folder. Those
  // stay; a hidden or system file stays so.
  const DWORD former = GetFileAttributesW(path.c_str());
  const bool existed = former != INVALID_FILE_ATTRIBUTES;
  if (existed && (former & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))) return false;
  const DWORD kept = existed ? former & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM) : 0;
  static std::atomic<uint32_t> serial{0};
  const DWORD pid = GetCurrentProcessId();
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::wstring scratch = TempSiblingName(path, pid, ++serial);
    const Scratch state = FillScratch(scratch, bytes);
    if (state == Scratch::Taken) continue;  // left by an earlier process that had our id
    if (state == Scratch::Failed) return false;
    if (kept != 0) SetFileAttributesW(scratch.c_str(), kept);
    if (MoveFileExW(scratch.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    DeleteFileW(scratch.c_str());
    return false;
  }
  return false;
}
