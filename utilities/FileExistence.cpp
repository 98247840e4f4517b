#include "utilities/FileExistence.h"

#include "binding/WinHandles.h"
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
