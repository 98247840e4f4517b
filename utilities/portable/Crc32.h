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

// The ways of computing the register update, slowest first: each gives the same register.
enum class Crc32Way {
  kTables,                    // Crc32UpdateSliced, on any processor
  kCarrylessMultiply,         // 128-bit carry-less multiplication (x86 PCLMULQDQ), 64 bytes per step
  kWideCarrylessMultiply,     // 512-bit carry-less multiplication (x86 AVX-512 VPCLMULQDQ), 256 bytes per step
};

// Whether this processor (and system) can take that way.
bool Crc32WayAvailable(Crc32Way way);

// The register update by that way, which must be available; short buffers take the tables whatever the way.
uint32_t Crc32UpdateBy(Crc32Way way, uint32_t crc, const void* data, size_t length);

// The fastest way available here, chosen once.
Crc32Way FastestCrc32Way();

// The same register update as fast as this processor allows: the fastest available way.
uint32_t Crc32UpdateFast(uint32_t crc, const void* data, size_t length);

// The register after `count` zero bytes, in time that grows with the number of bits of `count`. Since
// the update is linear, the register after A then B from `start` is Crc32UpdateZeros(the register after A
// from `start`, length of B) XOR the register after B from 0: parts of a message can be taken apart.
uint32_t Crc32UpdateZeros(uint32_t crc, uint64_t count);

// Checksum of a whole buffer.
inline uint32_t Crc32(const void* data, size_t length) {
  return Crc32UpdateFast(kCrc32Start, data, length) ^ kCrc32Start;
}

// Exactly eight upper-case hexadecimal digits, leading zeros kept.
std::string Crc32Text(uint32_t checksum);
