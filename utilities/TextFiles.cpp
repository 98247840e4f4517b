// ReadTextFile and CompareTextFiles.
#include "utilities/TextFiles.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "utilities/FileExistence.h"
#include "utilities/LineOrder.h"
#include "utilities/UtilityHandlers.h"
#include "utilities/portable/TextLines.h"

bool FileBytes::Reserve(size_t wanted) {
  if (wanted <= capacity) return true;
  void* grown = std::realloc(data.get(), wanted);
  if (grown == nullptr) return false;
  static_cast<void>(data.release());  // realloc has moved or freed the old block
  data.reset(static_cast<char*>(grown));
  capacity = wanted;
  return true;
}

std::optional<FileBytes> ReadFileBytes(const std::string& name, bool roomToGrow) {
  OpenedFile file(name, FileOpening::kReadWhileOthersRead);
  if (!file.IsOpen()) return std::nullopt;
  // A size the system cannot tell is found by reading.
  const uint64_t fileSize = file.Size().value_or(0);
  if (fileSize >= SIZE_MAX / 4) return std::nullopt;
  const auto expected = static_cast<size_t>(fileSize);
  FileBytes bytes;
  // One byte more than the size, so that the read that finds the end has room to read into. The room to
  // grow is address space only until it is written.
  if (!(roomToGrow && bytes.Reserve(expected + expected / 8 + 1)) && !bytes.Reserve(expected + 1)) {
    return std::nullopt;
  }
  constexpr size_t kMostAtOnce = size_t{1} << 30;
  for (;;) {
    if (bytes.size == bytes.capacity) {
      if (bytes.capacity >= SIZE_MAX / 4 || !bytes.Reserve(bytes.capacity * 2)) return std::nullopt;
    }
    const size_t room = std::min(bytes.capacity - bytes.size, kMostAtOnce);
    const std::optional<size_t> got = file.Read(bytes.data.get() + bytes.size, room);
    if (!got) return std::nullopt;
    if (*got == 0) return bytes;
    bytes.size += *got;
  }
}

namespace handlers {

void ReadTextFile(MethodCall& call) {
  const std::string name = call.Narrow(1);
  std::optional<FileBytes> bytes;
  // Line ends that become CR LF grow the text where it lies.
  if (ExistingFileDate(name)) bytes = ReadFileBytes(name, true);
  if (!bytes) return call.ReturnText(std::string_view());
  const TextExtent extent = MeasureText(std::string_view(bytes->data.get(), bytes->size));
  if (!bytes->Reserve(extent.Size())) return call.ReturnText(std::string_view());
  call.ReturnText(LayOutText(bytes->data.get(), bytes->capacity, extent));
}

void CompareTextFiles(MethodCall& call) {
  const std::string nameA = call.Narrow(1);
  const std::string nameB = call.Narrow(2);
  if (!ExistingFileDate(nameA) || !ExistingFileDate(nameB)) return call.ReturnBool(false);
  // The byte of room after each file takes the zero that ends its last line.
  std::optional<FileBytes> a = ReadFileBytes(nameA, false);
  std::optional<FileBytes> b = a ? ReadFileBytes(nameB, false) : std::nullopt;
  if (!a || !b) return call.ReturnBool(false);
  std::string difference;
  try {
    const KeyedLines linesA(a->data.get(), a->size, WriteLineSortKey);
    const KeyedLines linesB(b->data.get(), b->size, WriteLineSortKey);
    difference = LineDifferenceText(linesA, linesB);
  } catch (const std::bad_alloc&) {
    return call.ReturnBool(false);  // as for a file too large to read
  }
  a.reset();
  b.reset();
  call.ReturnText(difference);
}

}  // namespace handlers
