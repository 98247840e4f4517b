// FileCRC32 and FileMD5.
#include "utilities/FileChecksums.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "utilities/FileExistence.h"
#include "utilities/UtilityHandlers.h"
#include "utilities/portable/Crc32.h"
#include "utilities/portable/Md5.h"
#include "utilities/portable/RunTogether.h"

namespace {

constexpr size_t kBlockSize = 65536;

// Feeds every block of the file to `consume`; false when a read fails or the file was not read whole as it
// was at its opening.
template <class Consume>
bool ReadBlocks(OpenedFile& file, Consume consume) {
  std::vector<unsigned char> buffer(kBlockSize);
  for (;;) {
    const std::optional<size_t> got = file.Read(buffer.data(), kBlockSize);
    if (!got) return false;
    if (*got == 0) return file.WholeAndUnchanged();
    consume(buffer.data(), *got);
  }
}

// The register over bytes [from, to) of the file, from `start`, in blocks read where they lie; nothing
// when a read fails, memory is short or the file ends early.
std::optional<uint32_t> RegisterOfPart(const OpenedFile& file, uint64_t from, uint64_t to, uint32_t start) noexcept {
  const std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kBlockSize]);
  if (!buffer) return std::nullopt;
  uint32_t crc = start;
  while (from < to) {
    const auto ask = static_cast<size_t>(std::min<uint64_t>(kBlockSize, to - from));
    const std::optional<size_t> got = file.ReadAt(from, buffer.get(), ask);
    if (!got || *got == 0) return std::nullopt;
    crc = Crc32UpdateFast(crc, buffer.get(), *got);
    from += *got;
  }
  return crc;
}

// From this size on, threads of their own are worth their start; a file is read in this many parts.
constexpr uint64_t kPartsFrom = uint64_t{8} << 20;
constexpr int kParts = 3;

}  // namespace

// Reading a cached file is a copy about as fast as the fold that follows it, so one thread would take
// about twice the time of the reading alone. A large file is read and folded in parts at once, each but
// the first by a thread of its own, and the parts' registers are joined by the update's linearity.
std::optional<uint32_t> OpenedFileCrc32(OpenedFile& file) {
  const uint64_t size = file.OpenedSize();
  if (size >= kPartsFrom && OpenedFile::ReadsPartsAtOnce()) {
    // Each part but the last ends on a whole block.
    uint64_t ends[kParts];
    for (int i = 0; i < kParts; ++i) {
      ends[i] = i + 1 == kParts ? size : size / kParts * (i + 1) / kBlockSize * kBlockSize;
    }
    std::optional<uint32_t> registers[kParts];
    // A part that gets no thread of its own is read on this one, after the others have started.
    RunTogether(kParts, [&file, &registers, &ends](size_t i) {
      registers[i] = i == 0 ? RegisterOfPart(file, 0, ends[0], kCrc32Start)
                            : RegisterOfPart(file, ends[i - 1], ends[i], 0);
    });
    uint32_t crc = kCrc32Start;
    for (int i = 0; i < kParts; ++i) {
      if (!registers[i]) return std::nullopt;
      crc = i == 0 ? *registers[0] : Crc32UpdateZeros(crc, ends[i] - ends[i - 1]) ^ *registers[i];
    }
    if (!file.Unchanged()) return std::nullopt;
    return crc ^ kCrc32Start;
  }
  uint32_t crc = kCrc32Start;
  const bool read =
      ReadBlocks(file, [&crc](const unsigned char* p, size_t n) { crc = Crc32UpdateFast(crc, p, n); });
  if (!read) return std::nullopt;
  return crc ^ kCrc32Start;
}

std::string OpenedFileMd5Hex(OpenedFile& file) {
  Md5 md5;
  if (!ReadBlocks(file, [&md5](const unsigned char* p, size_t n) { md5.Update(p, n); })) return std::string();
  return Md5Text(md5.Finish());
}

std::optional<uint32_t> FileCrc32(const std::string& name) {
  OpenedFile file(name, FileOpening::kReadWriteWhileOthersDoAll);
  if (!file.IsOpen()) return std::nullopt;
  return OpenedFileCrc32(file);
}

std::string FileMd5Hex(const std::string& name) {
  OpenedFile file(name, FileOpening::kReadWhileOthersRead);
  if (!file.IsOpen()) return std::string();
  return OpenedFileMd5Hex(file);
}

namespace handlers {

void FileMD5(MethodCall& call) {
  const std::string name = call.Narrow(1);
  call.ReturnText(ExistingFileDate(name) ? FileMd5Hex(name) : std::string());
}

void FileCRC32(MethodCall& call) {
  const std::string name = call.Narrow(1);
  const std::optional<uint32_t> crc = ExistingFileDate(name) ? FileCrc32(name) : std::nullopt;
  call.ReturnText(crc ? Crc32Text(*crc) : std::string());
}

}  // namespace handlers
