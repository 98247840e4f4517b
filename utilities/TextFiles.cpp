// ReadTextFile, CompareTextFiles and FileCreateDate.
#include "utilities/TextFiles.h"

#include "binding/WinHandles.h"
#include "component/Handlers.h"
#include "utilities/FileDates.h"
#include "utilities/FileExistence.h"
#include "utilities/LineOrder.h"
#include "utilities/portable/TextLines.h"

bool FileBytes::Reserve(size_t wanted) {
  if (wanted <= capacity) return true;
  void* grown = std::realloc(data.get(), wanted);
  if (grown == nullptr) return false;
  data.release();
  data.reset(static_cast<char*>(grown));
  capacity = wanted;
  return true;
}

std::optional<FileBytes> ReadFileBytes(const std::string& name, size_t spare) {
  KernelHandle file(CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  LARGE_INTEGER fileSize;
  if (!GetFileSizeEx(file.Get(), &fileSize) || fileSize.QuadPart < 0) fileSize.QuadPart = 0;
  const auto expected = static_cast<unsigned long long>(fileSize.QuadPart);
  if (expected >= SIZE_MAX / 2) return std::nullopt;
  FileBytes bytes;
  // One byte more than the size, so that the read that finds the end needs no more room.
  if (!bytes.Reserve(static_cast<size_t>(expected) + spare + 1)) return std::nullopt;
  constexpr DWORD kMostAtOnce = DWORD{1} << 30;
  for (;;) {
    if (bytes.capacity - bytes.size <= spare) {
      if (bytes.capacity >= SIZE_MAX / 4 || !bytes.Reserve(bytes.capacity * 2)) return std::nullopt;
    }
    const size_t room = bytes.capacity - bytes.size - spare;
    DWORD got = 0;
    if (!ReadFile(file.Get(), bytes.data.get() + bytes.size, room < kMostAtOnce ? static_cast<DWORD>(room) : kMostAtOnce,
                  &got, nullptr)) {
      return std::nullopt;
    }
    if (got == 0) return bytes;
    bytes.size += got;
  }
}

namespace handlers {

void ReadTextFile(MethodCall& call) {
  const std::string name = call.Ansi(1);
  std::optional<FileBytes> bytes;
  if (ExistingFileDate(name)) bytes = ReadFileBytes(name, 0);
  if (!bytes) return call.ReturnText(std::string_view());
  const TextExtent extent = MeasureText(std::string_view(bytes->data.get(), bytes->size));
  // Line ends that become CR LF grow the text; the bytes are laid out into it where they are.
  if (!bytes->Reserve(extent.Size())) return call.ReturnText(std::string_view());
  call.ReturnText(LayOutText(bytes->data.get(), bytes->capacity, extent));
}

void CompareTextFiles(MethodCall& call) {
  const std::string nameA = call.Ansi(1);
  const std::string nameB = call.Ansi(2);
  if (!ExistingFileDate(nameA) || !ExistingFileDate(nameB)) return call.ReturnBool(false);
  // One byte of room after each file for the zero that ends its last line.
  std::optional<FileBytes> a = ReadFileBytes(nameA, 1);
  std::optional<FileBytes> b = a ? ReadFileBytes(nameB, 1) : std::nullopt;
  if (!a || !b) return call.ReturnBool(false);
  std::string difference;
  {
    const KeyedLines linesA(a->data.get(), a->size, WriteLineSortKey);
    const KeyedLines linesB(b->data.get(), b->size, WriteLineSortKey);
    difference = LineDifferenceText(linesA, linesB);
  }
  a.reset();
  b.reset();
  call.ReturnText(difference);
}

void FileCreateDate(MethodCall& call) {
  const std::optional<uint32_t> date = ExistingFileDate(call.Ansi(1));
  call.ReturnText(date ? FormatFileDate(*date) : std::string());
}

}  // namespace handlers
