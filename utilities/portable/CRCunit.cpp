#include "utilities/portable/CRCunit.h"

namespace {

constexpr int kSlices = 8;
using Tables = std::array<std::array<uint32_t, 256>, kSlices>;

// Slice 0 is Crc32Table. Slice k advances an entry of slice k-1 by one more zero byte, so that the
// eight lookups of one step together give the effect of eight single-byte steps.
constexpr Tables MakeTables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) {
      c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    t[0][i] = c;
  }
  for (int k = 1; k < kSlices; ++k) {
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t prev = t[k - 1][i];
      t[k][i] = (prev >> 8) ^ t[0][prev & 0xFFu];
    }
  }
  return t;
}

constexpr Tables kTables = MakeTables();

inline uint32_t LoadLittle32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

const std::array<uint32_t, 256>& Crc32Table() { return kTables[0]; }

uint32_t Crc32Update(uint32_t crc, const void* data, size_t length) {
  if (data == nullptr) return crc;
  const auto* p = static_cast<const unsigned char*>(data);
  const auto& table = kTables[0];
  for (size_t i = 0; i < length; ++i) {
    crc = (crc >> 8) ^ table[(crc ^ p[i]) & 0xFFu];
  }
  return crc;
}

uint32_t Crc32UpdateSliced(uint32_t crc, const void* data, size_t length) {
  if (data == nullptr) return crc;
  const auto* p = static_cast<const unsigned char*>(data);
  const auto& t = kTables;
  while (length >= 8) {
    const uint32_t lo = LoadLittle32(p) ^ crc;
    const uint32_t hi = LoadLittle32(p + 4);
    crc = t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFFu] ^ t[2][(hi >> 8) & 0xFFu] ^ t[1][(hi >> 16) & 0xFFu] ^ t[0][hi >> 24];
    p += 8;
    length -= 8;
  }
  return Crc32Update(crc, p, length);
}

std::string Crc32Text(uint32_t checksum) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(8, '0');
  for (int i = 7; i >= 0; --i) {
    text[i] = kDigits[checksum & 0xFu];
    checksum >>= 4;
  }
  return text;
}
