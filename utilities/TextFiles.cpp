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

std::optional<FileBytes> ReadFileBytes(OpenedFile& file, bool roomToGrow) {
  if (!file.IsOpen() || file.OpenedSize() > kLargestTextFile) return std::nullopt;
  // Reading stops at the size at the opening; the byte of room after it lets the last read find the end.
  // The room to grow is address space only until it is written.
  const auto expected = static_cast<size_t>(file.OpenedSize());
  FileBytes bytes;
  if (!(roomToGrow && bytes.Reserve(expected + expected / 8 + 1)) && !bytes.Reserve(expected + 1)) {
    return std::nullopt;
  }
  for (;;) {
    const std::optional<size_t> got = file.Read(bytes.data.get() + bytes.size, bytes.capacity - bytes.size);
    if (!got) return std::nullopt;
    if (*got == 0) break;
    bytes.size += *got;
  }
  if (!file.WholeAndUnchanged()) return std::nullopt;
  return bytes;
}

namespace handlers {

void ReadTextFile(MethodCall& call) {
  const std::string name = call.Narrow(1);
  if (!ExistingFileDate(name)) return call.ReturnText(std::string_view());
  std::optional<FileBytes> bytes;
  {
    OpenedFile file(name, FileOpening::kReadWhileOthersRead);
    // Line ends that become CR LF grow the text where it lies.
    bytes = ReadFileBytes(file, true);
  }
  if (!bytes) return call.ReturnText(std::string_view());
  const TextExtent extent = MeasureText(std::string_view(bytes->data.get(), bytes->size));
  if (!bytes->Reserve(extent.Size())) return call.ReturnText(std::string_view());
  const std::string_view text = LayOutText(bytes->data.get(), bytes->capacity, extent);
  // The bytes converted go back to the system as the host's text grows, so that the two are not both
  // held whole.
  char* given = const_cast<char*>(text.data());
  call.ReturnText(text, [&given, &text](size_t converted) {
    char* const upTo = const_cast<char*>(text.data()) + converted;
    GiveBackPages(given, static_cast<size_t>(upTo - given));
    given = upTo;
  });
}

void CompareTextFiles(MethodCall& call) {
  const std::string nameA = call.Narrow(1);
  const std::string nameB = call.Narrow(2);
  if (!ExistingFileDate(nameA) || !ExistingFileDate(nameB)) return call.ReturnBool(false);
  std::optional<FileBytes> a, b;
  {
    OpenedFile fileA(nameA, FileOpening::kReadWhileOthersRead);
    OpenedFile fileB(nameB, FileOpening::kReadWhileOthersRead);
    if (!fileA.IsOpen() || !fileB.IsOpen() || fileA.OpenedSize() + fileB.OpenedSize() > kLargestTextFile) {
      return call.ReturnBool(false);
    }
    // The byte of room after each file takes the zero that ends its last line.
    a = ReadFileBytes(fileA, false);
    if (a) b = ReadFileBytes(fileB, false);
  }
  if (!a || !b) return call.ReturnBool(false);
  std::string difference;
  try {
    const KeyedLines linesA(a->data.get(), a->size, LineCollation());
    const KeyedLines linesB(b->data.get(), b->size, LineCollation());
    difference = LineDifferenceText(linesA, linesB);
  } catch (const std::bad_alloc&) {
    return call.ReturnBool(false);  // as for a file too large to read
  }
  a.reset();
  b.reset();
  call.ReturnText(difference);
}

}  // namespace handlers
