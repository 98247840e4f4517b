// FileCRC32 and FileMD5.
#include "utilities/FileChecksums.h"

#include <vector>

#include "utilities/FileExistence.h"
#include "utilities/UtilityHandlers.h"
#include "utilities/portable/Crc32.h"
#include "utilities/portable/Md5.h"

namespace {

constexpr size_t kBlockSize = 65536;

// Feeds every block of the file to `consume`; false when a read fails.
template <class Consume>
bool ReadBlocks(OpenedFile& file, Consume consume) {
  std::vector<unsigned char> buffer(kBlockSize);
  for (;;) {
    const std::optional<size_t> got = file.Read(buffer.data(), kBlockSize);
    if (!got) return false;
    if (*got == 0) return true;
    consume(buffer.data(), *got);
  }
}

}  // namespace

std::optional<uint32_t> FileCrc32(const std::string& name) {
  OpenedFile file(name, FileOpening::kReadWriteWhileOthersDoAll);
  if (!file.IsOpen()) return std::nullopt;
  uint32_t crc = kCrc32Start;
  const bool read =
      ReadBlocks(file, [&crc](const unsigned char* p, size_t n) { crc = Crc32UpdateFast(crc, p, n); });
  if (!read) return std::nullopt;
  return crc ^ kCrc32Start;
}

std::string FileMd5Hex(const std::string& name) {
  OpenedFile file(name, FileOpening::kReadWhileOthersRead);
  if (!file.IsOpen()) return std::string();
  Md5 md5;
  if (!ReadBlocks(file, [&md5](const unsigned char* p, size_t n) { md5.Update(p, n); })) return std::string();
  return Md5Text(md5.Finish());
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
