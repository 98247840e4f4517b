// FileCRC32 and FileMD5.
#include "utilities/FileChecksums.h"

#include <vector>

#include "binding/WinHandles.h"
#include "utilities/FileExistence.h"
#include "utilities/UtilityHandlers.h"
#include "utilities/portable/CRCunit.h"
#include "utilities/portable/Md5.h"

namespace {

constexpr DWORD kBlockSize = 65536;

// Feeds every block of the file to `consume`; false when a read fails.
template <class Consume>
bool ReadBlocks(const KernelHandle& file, Consume consume) {
  std::vector<unsigned char> buffer(kBlockSize);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.Get(), buffer.data(), kBlockSize, &got, nullptr)) return false;
    if (got == 0) return true;
    consume(buffer.data(), got);
  }
}

}  // namespace

std::optional<uint32_t> FileCrc32(const std::string& name) {
  KernelHandle file(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  uint32_t crc = kCrc32Start;
  const bool read =
      ReadBlocks(file, [&crc](const unsigned char* p, DWORD n) { crc = Crc32UpdateFast(crc, p, n); });
  if (!read) return std::nullopt;
  return crc ^ kCrc32Start;
}

std::string FileMd5Hex(const std::string& name) {
  KernelHandle file(CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::string();
  Md5 md5;
  if (!ReadBlocks(file, [&md5](const unsigned char* p, DWORD n) { md5.Update(p, n); })) return std::string();
  return Md5Text(md5.Finish());
}

namespace handlers {

void FileMD5(MethodCall& call) {
  const std::string name = call.Ansi(1);
  call.ReturnText(ExistingFileDate(name) ? FileMd5Hex(name) : std::string());
}

void FileCRC32(MethodCall& call) {
  const std::string name = call.Ansi(1);
  const std::optional<uint32_t> crc = ExistingFileDate(name) ? FileCrc32(name) : std::nullopt;
  call.ReturnText(crc ? Crc32Text(*crc) : std::string());
}

}  // namespace handlers
