#include "utilities/portable/Crc32.h"

#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
#define CRC32_CLMUL 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

constexpr int kSlices = 16;
using Tables = std::array<std::array<uint32_t, 256>, kSlices>;

// Slice 0 is Crc32Table. Slice k advances an entry of slice k-1 by one more zero byte, so that the
// sixteen lookups of one step together give the effect of sixteen single-byte steps.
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

// The advance of a register x over four data bytes that were XORed into it.
inline uint32_t Word(const Tables& t, int slice, uint32_t x) {
  return t[slice + 3][x & 0xFFu] ^ t[slice + 2][(x >> 8) & 0xFFu] ^ t[slice + 1][(x >> 16) & 0xFFu] ^
         t[slice][x >> 24];
}

#ifdef CRC32_CLMUL

bool HasCarrylessMultiply() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_PCLMUL) && (d & bit_SSE2);
}

// AVX-512 with the 512-bit carry-less multiply, and a system that saves the 512-bit registers.
bool HasWideCarrylessMultiply() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_PCLMUL) || !(c & bit_OSXSAVE)) return false;
  unsigned low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  constexpr unsigned kSavedState = 0xE6;  // SSE, AVX, the mask registers and both halves of ZMM
  if ((low & kSavedState) != kSavedState) return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & bit_AVX512F) && (c & bit_VPCLMULQDQ);
}

__attribute__((target("pclmul,sse2"), always_inline)) inline __m128i Load(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

__attribute__((target("pclmul,sse2"), always_inline)) inline __m128i Fold(__m128i x, __m128i k,
                                                                          __m128i data) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)),
                       data);
}

// Folding of the message by carry-less multiplication (Intel's "Fast CRC Computation for Generic
// Polynomials Using PCLMULQDQ"): four 16-byte lanes are each multiplied forward by x^512 mod P and
// XORed with the next 64 bytes, then merged into one lane and folded 16 bytes at a time. The remaining
// 16 bytes have the same CRC as the whole message so far, computed from a zero register by the tables.
// The constants are x^(512+32), x^(512-32), x^(128+32) and x^(128-32) mod P, bit-reflected and shifted
// left one bit.
// length >= 64. The stack is realigned because 32-bit Windows only keeps it at 4 bytes.
__attribute__((target("pclmul,sse2"), force_align_arg_pointer)) uint32_t UpdateClmul(uint32_t crc,
                                                                                     const unsigned char* p,
                                                                                     size_t length) {
  const __m128i by64 = _mm_set_epi64x(0x1C6E41596LL, 0x154442BD4LL);
  const __m128i by16 = _mm_set_epi64x(0x0CCAA009ELL, 0x1751997D0LL);

  __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = Load(p + 16), x3 = Load(p + 32), x4 = Load(p + 48);
  p += 64;
  length -= 64;
  for (; length >= 64; p += 64, length -= 64) {
    x1 = Fold(x1, by64, Load(p));
    x2 = Fold(x2, by64, Load(p + 16));
    x3 = Fold(x3, by64, Load(p + 32));
    x4 = Fold(x4, by64, Load(p + 48));
  }
  x1 = Fold(Fold(Fold(x1, by16, x2), by16, x3), by16, x4);
  for (; length >= 16; p += 16, length -= 16) x1 = Fold(x1, by16, Load(p));

  alignas(16) unsigned char rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), x1);
  return Crc32UpdateSliced(Crc32UpdateSliced(0, rest, 16), p, length);
}


// The same folding four 64-byte registers at a time, 256 bytes per step: each 16-byte lane moves forward
// by x^2048 mod P, the registers then merge by x^512 and the register's four lanes by x^128.
// length >= 256. Only the constants and the four sums stay in registers, so nothing spills to a stack
// that 64-bit Windows does not align for them.
__attribute__((target("avx512f,vpclmulqdq,pclmul,sse2"), always_inline)) inline __m512i Load64(
    const unsigned char* p) {
  return _mm512_loadu_si512(reinterpret_cast<const void*>(p));
}

__attribute__((target("avx512f,vpclmulqdq,pclmul,sse2"), always_inline)) inline __m512i Fold64(
    __m512i x, __m512i k, __m512i data) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11),
                                   data, 0x96);
}

__attribute__((target("avx512f,vpclmulqdq,pclmul,sse2"), force_align_arg_pointer)) uint32_t UpdateWideClmul(
    uint32_t crc, const unsigned char* p, size_t length) {
  const __m512i by256 = _mm512_set_epi64(0x1322D1430LL, 0x11542778ALL, 0x1322D1430LL, 0x11542778ALL,
                                         0x1322D1430LL, 0x11542778ALL, 0x1322D1430LL, 0x11542778ALL);
  const __m512i by64 = _mm512_set_epi64(0x1C6E41596LL, 0x154442BD4LL, 0x1C6E41596LL, 0x154442BD4LL,
                                        0x1C6E41596LL, 0x154442BD4LL, 0x1C6E41596LL, 0x154442BD4LL);
  const __m128i by16 = _mm_set_epi64x(0x0CCAA009ELL, 0x1751997D0LL);

  __m512i x1 = _mm512_xor_si512(Load64(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
  __m512i x2 = Load64(p + 64), x3 = Load64(p + 128), x4 = Load64(p + 192);
  p += 256;
  length -= 256;
  for (; length >= 256; p += 256, length -= 256) {
    x1 = Fold64(x1, by256, Load64(p));
    x2 = Fold64(x2, by256, Load64(p + 64));
    x3 = Fold64(x3, by256, Load64(p + 128));
    x4 = Fold64(x4, by256, Load64(p + 192));
  }
  x1 = Fold64(Fold64(Fold64(x1, by64, x2), by64, x3), by64, x4);
  for (; length >= 64; p += 64, length -= 64) x1 = Fold64(x1, by64, Load64(p));

  // Masked lane moves: the unmasked ones start from an undefined register, which the compiler warns of.
  __m128i x = _mm512_maskz_extracti32x4_epi32(0xF, x1, 0);
  x = Fold(x, by16, _mm512_maskz_extracti32x4_epi32(0xF, x1, 1));
  x = Fold(x, by16, _mm512_maskz_extracti32x4_epi32(0xF, x1, 2));
  x = Fold(x, by16, _mm512_maskz_extracti32x4_epi32(0xF, x1, 3));
  // The upper halves are cleared before the code without AVX that follows, which they would slow.
  _mm256_zeroupper();
  for (; length >= 16; p += 16, length -= 16) x = Fold(x, by16, Load(p));

  unsigned char rest[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), x);
  return Crc32UpdateSliced(Crc32UpdateSliced(0, rest, 16), p, length);
}

#endif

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
  const Tables& t = kTables;
  for (; length >= 16; p += 16, length -= 16) {
    crc = Word(t, 12, LoadLittle32(p) ^ crc) ^ Word(t, 8, LoadLittle32(p + 4)) ^
          Word(t, 4, LoadLittle32(p + 8)) ^ Word(t, 0, LoadLittle32(p + 12));
  }
  return Crc32Update(crc, p, length);
}

namespace {

// The product of two polynomials modulo P, in the register's bit order: bit 31 is x^0, bit 0 is x^31.
uint32_t MultiplyModP(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t bit = 1u << 31; bit != 0; bit >>= 1) {
    if (a & bit) product ^= b;
    b = (b & 1u) ? (b >> 1) ^ 0xEDB88320u : b >> 1;  // b times x
  }
  return product;
}

}  // namespace

uint32_t Crc32UpdateZeros(uint32_t crc, uint64_t count) {
  // A zero byte multiplies the register by x^8: count of them by x^(8 count), made of the squares
  // x^8, x^16, x^32, ... for the bits of count.
  uint32_t square = 1u << 23;  // x^8
  for (; count != 0; count >>= 1) {
    if (count & 1u) crc = MultiplyModP(crc, square);
    square = MultiplyModP(square, square);
  }
  return crc;
}

bool Crc32WayAvailable(Crc32Way way) {
  switch (way) {
    case Crc32Way::kTables:
      return true;
#ifdef CRC32_CLMUL
    case Crc32Way::kCarrylessMultiply: {
      static const bool has = HasCarrylessMultiply();
      return has;
    }
    case Crc32Way::kWideCarrylessMultiply: {
      static const bool has = HasWideCarrylessMultiply();
      return has;
    }
#endif
    default:
      return false;
  }
}

Crc32Way FastestCrc32Way() {
  static const Crc32Way fastest = Crc32WayAvailable(Crc32Way::kWideCarrylessMultiply)
                                      ? Crc32Way::kWideCarrylessMultiply
                                  : Crc32WayAvailable(Crc32Way::kCarrylessMultiply) ? Crc32Way::kCarrylessMultiply
                                                                                     : Crc32Way::kTables;
  return fastest;
}

uint32_t Crc32UpdateBy(Crc32Way way, uint32_t crc, const void* data, size_t length) {
  if (data == nullptr) return crc;
#ifdef CRC32_CLMUL
  const auto* p = static_cast<const unsigned char*>(data);
  if (way == Crc32Way::kWideCarrylessMultiply && length >= 512) return UpdateWideClmul(crc, p, length);
  if (way != Crc32Way::kTables && length >= 128) return UpdateClmul(crc, p, length);
#else
  static_cast<void>(way);
#endif
  return Crc32UpdateSliced(crc, data, length);
}

uint32_t Crc32UpdateFast(uint32_t crc, const void* data, size_t length) {
  return Crc32UpdateBy(FastestCrc32Way(), crc, data, length);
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
