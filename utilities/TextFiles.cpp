// ReadTextFile and CompareTextFiles.
#include "utilities/TextFiles.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <string_view>
#include <vector>

#include "binding/NarrowText.h"
#include "utilities/FileExistence.h"
#include "utilities/LineOrder.h"
#include "utilities/UtilityHandlers.h"
#include "utilities/portable/RunTogether.h"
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

namespace {

// From this size on a file is read, and its text converted, in parts by threads of their own: below it a
// thread's start costs more than it saves.
constexpr size_t kPartsFrom = size_t{1} << 19;
// A part's text is converted in stretches of about this size, whose bytes are given back after each.
constexpr size_t kStretch = size_t{1} << 19;

// Reads bytes[from, to) of the file where they lie.
bool ReadPart(const OpenedFile& file, char* bytes, size_t from, size_t to) {
  while (from < to) {
    const std::optional<size_t> got = file.ReadAt(from, bytes + from, to - from);
    if (!got || *got == 0) return false;
    from += *got;
  }
  return true;
}

}  // namespace

std::optional<FileBytes> ReadFileBytes(OpenedFile& file, bool roomToGrow) {
  if (!file.IsOpen() || file.OpenedSize() > kLargestTextFile) return std::nullopt;
  // Reading stops at the size at the opening; the byte of room after it lets the last read find the end,
  // or takes the zero that ends the last line.
  const auto expected = static_cast<size_t>(file.OpenedSize());
  FileBytes bytes;
  // The room to grow is address space only until it is written.
  if (!(roomToGrow && bytes.Reserve(expected + expected / 8 + 1)) && !bytes.Reserve(expected + 1)) {
    return std::nullopt;
  }
  // Where the system reads parts of a file at once, a large one is read so: the copies from the cache,
  // and the first touches of the memory they fill, are shared among the processors.
  if (expected >= kPartsFrom && OpenedFile::ReadsPartsAtOnce()) {
    const unsigned parts = ThreadsFor(expected, kPartsFrom);
    std::vector<char> read(parts, 0);
    RunTogether(parts, [&](size_t k) {
      read[k] = ReadPart(file, bytes.data.get(), expected / parts * k,
                         k + 1 == parts ? expected : expected / parts * (k + 1));
    });
    if (std::count(read.begin(), read.end(), 0) != 0 || !file.Unchanged()) return std::nullopt;
    bytes.size = expected;
    return bytes;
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
    // Line ends that become CR LF among the bytes grow the text where it lies.
    bytes = ReadFileBytes(file, true);
  }
  if (!bytes) return call.ReturnText(std::string_view());
  std::string_view text = KeptText(std::string_view(bytes->data.get(), bytes->size));
  // A long text is converted in parts at once where the system's text can be cut between characters;
  // each part's units are counted first, so that each knows where its own go.
  std::vector<size_t> cuts{0};
  const unsigned parts = ThreadsFor(text.size(), kPartsFrom);
  for (unsigned k = 1; k < parts; ++k) {
    const size_t cut = TextCut(text, text.size() / parts * k, NarrowCharacterStart);
    if (cut > cuts.back() && cut < text.size()) cuts.push_back(cut);
  }
  cuts.push_back(text.size());
  const size_t count = cuts.size() - 1;
  auto part = [&text, &cuts](size_t k) { return text.substr(cuts[k], cuts[k + 1] - cuts[k]); };
  std::vector<size_t> units(count), loneEnds(count), at(count + 1, 0);
  RunTogether(count, [&](size_t k) {
    units[k] = NarrowToHostUnits(part(k), nullptr);
    loneEnds[k] = LoneLineEnds(part(k));
  });
  if (count == 1 && loneEnds[0] != 0) {
    // A text that is not cut has its line ends written as CR LF among its bytes, which are half the size
    // of its units, where it lies (or moved once to more room), and is then converted as it is.
    const size_t begin = static_cast<size_t>(text.data() - bytes->data.get());
    if (!bytes->Reserve(begin + text.size() + loneEnds[0])) return call.ReturnText(std::string_view());
    WriteLineEndsAsCrLf(bytes->data.get() + begin, text.size(), loneEnds[0]);
    text = std::string_view(bytes->data.get() + begin, text.size() + loneEnds[0]);
    units[0] += loneEnds[0];
    loneEnds[0] = 0;
    cuts.back() = text.size();
  }
  for (size_t k = 0; k < count; ++k) at[k + 1] = at[k] + units[k] + loneEnds[k];
  v8abi::WChar* const out = call.ReturnUnits(at[count]);
  if (out == nullptr) return;
  RunTogether(count, [&](size_t k) {
    // Stretch by stretch, the bytes converted go back to the system as the host's text grows, so that the
    // two are not both held whole.
    const std::string_view bytesOfPart = part(k);
    v8abi::WChar* write = out + at[k];
    for (size_t done = 0; done < bytesOfPart.size();) {
      const size_t cut = bytesOfPart.size() - done > kStretch
                             ? TextCut(bytesOfPart, done + kStretch, NarrowCharacterStart)
                             : bytesOfPart.size();
      write += NarrowToHostUnits(bytesOfPart.substr(done, cut - done), write);
      GiveBackPages(const_cast<char*>(bytesOfPart.data()) + done, cut - done);
      done = cut;
    }
    if (loneEnds[k] != 0) WriteLineEndsAsCrLf(out + at[k], units[k], loneEnds[k]);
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
