#include "utilities/FileExistence.h"

#include <windows.h>

#include "binding/win/WinHandles.h"
#include "utilities/portable/PackedFileDate.h"

std::optional<uint32_t> ExistingFileDate(const std::string& name) {
  WIN32_FIND_DATAA found;
  FindHandle search(FindFirstFileA(name.c_str(), &found));
  if (!search) return std::nullopt;
  search.Reset();
  if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;

  FILETIME local;
  SYSTEMTIME t;
  if (!FileTimeToLocalFileTime(&found.ftLastWriteTime, &local) || !FileTimeToSystemTime(&local, &t)) {
    return std::nullopt;
  }
  return PackFileDate({t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond});
}

namespace {

HANDLE HandleOf(std::intptr_t file) { return reinterpret_cast<HANDLE>(file); }

}  // namespace

OpenedFile::OpenedFile(const std::string& name, FileOpening opening) {
  const bool writing = opening == FileOpening::kReadWriteWhileOthersDoAll;
  const DWORD access = writing ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  const DWORD sharing = writing ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
  HANDLE file =
      CreateFileA(name.c_str(), access, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  static_assert(kNoFile == -1, "INVALID_HANDLE_VALUE is the handle -1");
  file_ = reinterpret_cast<std::intptr_t>(file);
}

OpenedFile::~OpenedFile() {
  if (IsOpen()) CloseHandle(HandleOf(file_));
}

std::optional<size_t> OpenedFile::Read(void* out, size_t room) {
  const DWORD ask = room < MAXDWORD ? static_cast<DWORD>(room) : MAXDWORD;
  DWORD got = 0;
  if (!ReadFile(HandleOf(file_), out, ask, &got, nullptr)) return std::nullopt;
  return got;
}

std::optional<uint64_t> OpenedFile::Size() const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(HandleOf(file_), &size) || size.QuadPart < 0) return std::nullopt;
  return static_cast<uint64_t>(size.QuadPart);
}
