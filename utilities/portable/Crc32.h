// CRC-32 as zlib and PKZIP compute it: reflected polynomial 0xEDB88320, register starting at 0xFFFFFFFF,
// final register inverted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint32_t kCrc32Start = 0xFFFFFFFFu;

// Entry i: i shifted right eight times, each shift that drops a 1 bit followed by XOR 0xEDB88320.
// The table is constant data, made when the library is built and only read afterwards.
const std::array<uint32_t, 256>& Crc32Table();

// The register after `length` bytes, one byte per step through Crc32Table. A null buffer or a length of
// 0 leaves the register unchanged.
uint32_t Crc32Update(uint32_t crc, const void* data, size_t length);

// The same register update, sixteen bytes per step through tables derived from Crc32Table.
uint32_t Crc32UpdateSliced(uint32_t crc, const void* data, size_t length);

// The same register update as fast as this processor allows: on x86 processors with carry-less
// multiplication, long buffers are folded 64 bytes per step; otherwise Crc32UpdateSliced.
uint32_t Crc32UpdateFast(uint32_t crc, const void* data, size_t length);

// Checksum of a whole buffer.
inline uint32_t Crc32(const void* data, size_t length) {
  return Crc32UpdateFast(kCrc32Start, data, length) ^ kCrc32Start;
}

// Exactly eight upper-case hexadecimal digits, leading zeros kept.
std::string Crc32Text(uint32_t checksum);
