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
  if (IsOpen()) static_cast<void>(AcceptOpened());
}

bool OpenedFile::AcceptOpened() {
  // Only a file on a disk: a console, a device or a pipe would block or never end a read.
  BY_HANDLE_FILE_INFORMATION info;
  const std::optional<Stamp> stamp = StampNow();
  if (GetFileType(HandleOf(file_)) != FILE_TYPE_DISK || !GetFileInformationByHandle(HandleOf(file_), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !stamp) {
    Close();
    return false;
  }
  opened_ = *stamp;
  openedSize_ = stamp->size;
  if (openedSize_ == 0) {
    // A size of 0 that yields data is not the file's size.
    unsigned char probe;
    DWORD got = 0;
    if (!ReadFile(HandleOf(file_), &probe, 1, &got, nullptr) || got != 0) {
      Close();
      return false;
    }
  }
  return true;
}

void OpenedFile::Close() {
  if (IsOpen()) CloseHandle(HandleOf(file_));
  file_ = kNoFile;
}

OpenedFile::~OpenedFile() { Close(); }

// A read from the file pointer: one that says where it starts (ReadAt) takes Wine about twice as long.
std::optional<size_t> OpenedFile::Read(void* out, size_t room) {
  const uint64_t left = openedSize_ - done_;
  DWORD ask = room < MAXDWORD ? static_cast<DWORD>(room) : MAXDWORD;
  if (ask > left) ask = static_cast<DWORD>(left);
  if (ask == 0) return size_t{0};
  DWORD got = 0;
  if (!ReadFile(HandleOf(file_), out, ask, &got, nullptr)) return std::nullopt;
  done_ += got;
  return got;
}

bool OpenedFile::ReadsPartsAtOnce() { return false; }

std::optional<size_t> OpenedFile::ReadAt(uint64_t offset, void* out, size_t room) const {
  if (offset >= openedSize_) return size_t{0};
  const uint64_t left = openedSize_ - offset;
  DWORD ask = room < MAXDWORD ? static_cast<DWORD>(room) : MAXDWORD;
  if (ask > left) ask = static_cast<DWORD>(left);
  // On a handle opened for synchronous reads the offset in the OVERLAPPED says where this read starts.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const bool read = ReadFile(HandleOf(file_), out, ask, &got, &at) != 0;
  const DWORD error = read ? ERROR_SUCCESS : GetLastError();
  // That read moved the file pointer: back to where Read stands.
  LARGE_INTEGER stands;
  stands.QuadPart = static_cast<LONGLONG>(done_);
  if (!SetFilePointerEx(HandleOf(file_), stands, nullptr, FILE_BEGIN)) return std::nullopt;
  if (!read) {
    if (error == ERROR_HANDLE_EOF) return size_t{0};
    return std::nullopt;
  }
  return got;
}

std::optional<OpenedFile::Stamp> OpenedFile::StampNow() const {
  LARGE_INTEGER size;
  FILE_BASIC_INFO times;
  if (!GetFileSizeEx(HandleOf(file_), &size) || size.QuadPart < 0 ||
      !GetFileInformationByHandleEx(HandleOf(file_), FileBasicInfo, &times, sizeof times)) {
    return std::nullopt;
  }
  Stamp stamp;
  stamp.size = static_cast<uint64_t>(size.QuadPart);
  // In units of 100 ns, whole.
  stamp.changed = times.ChangeTime.QuadPart;
  stamp.written = times.LastWriteTime.QuadPart;
  return stamp;
}

