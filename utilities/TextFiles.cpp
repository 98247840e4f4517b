// ReadTextFile and CompareTextFiles.
#include "utilities/TextFiles.h"

#include <new>
#include <stdexcept>

#include "binding/WinHandles.h"
#include "utilities/FileExistence.h"
#include "utilities/LineOrder.h"
#include "utilities/UtilityHandlers.h"

std::optional<LineList> LoadLineList(const std::string& name) {
  KernelHandle file(CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  try {
    std::string bytes;
    LARGE_INTEGER size;
    if (GetFileSizeEx(file.Get(), &size) && size.QuadPart > 0 &&
        static_cast<unsigned long long>(size.QuadPart) < bytes.max_size()) {
      bytes.reserve(static_cast<size_t>(size.QuadPart));
    }
    constexpr DWORD kBlock = 65536;
    for (;;) {
      const size_t at = bytes.size();
      bytes.resize(at + kBlock);
      DWORD got = 0;
      if (!ReadFile(file.Get(), &bytes[at], kBlock, &got, nullptr)) return std::nullopt;
      bytes.resize(at + got);
      // The text ends at a zero byte; what follows it is not read.
      if (got == 0 || bytes.find('\0', at) != std::string::npos) break;
    }
    return SplitLines(bytes);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
}

namespace handlers {

void ReadTextFile(MethodCall& call) {
  const std::string name = call.Ansi(1);
  std::optional<LineList> lines;
  if (ExistingFileDate(name)) lines = LoadLineList(name);
  call.ReturnText(lines ? TrimControls(JoinLines(*lines)) : std::string());
}

void CompareTextFiles(MethodCall& call) {
  const std::string nameA = call.Ansi(1);
  const std::string nameB = call.Ansi(2);
  if (!ExistingFileDate(nameA) || !ExistingFileDate(nameB)) return call.ReturnBool(false);
  const std::optional<LineList> a = LoadLineList(nameA);
  const std::optional<LineList> b = a ? LoadLineList(nameB) : std::nullopt;
  if (!a || !b) return call.ReturnBool(false);
  call.ReturnText(JoinLines(LineDifferenceByKey(*a, *b, LineSortKey)));
}

}  // namespace handlers
