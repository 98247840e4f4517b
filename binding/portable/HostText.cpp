#include "binding/portable/HostText.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#if defined(__GNUC__)
#include <tmmintrin.h>  // for the one function built for SSSE3, called where the processor has it
#endif
#endif

using v8abi::WChar;

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr bool kWideIsUtf16 = sizeof(wchar_t) == 2;

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Calls emit(unit) for each UTF-16 unit of one code point.
template <typename Emit>
void EmitUtf16(char32_t c, Emit&& emit) {
  if (c > 0x10FFFF || IsSurrogate(c)) c = kReplacement;
  if (c < 0x10000) {
    emit(static_cast<WChar>(c));
  } else {
    c -= 0x10000;
    emit(static_cast<WChar>(0xD800 + (c >> 10)));
    emit(static_cast<WChar>(0xDC00 + (c & 0x3FF)));
  }
}

template <typename Emit>
void EachHostUnit(const std::wstring& text, Emit&& emit) {
  if constexpr (kWideIsUtf16) {
    for (wchar_t c : text) emit(static_cast<WChar>(c));
  } else {
    for (wchar_t c : text) EmitUtf16(static_cast<char32_t>(c), emit);
  }
}

// One character of UTF-8 at p[i] (i < n): its code point, U+FFFD for a malformed sequence, which ends
// before the byte that breaks it; gives the index after it.
inline size_t DecodeAt(const unsigned char* p, size_t n, size_t i, char32_t& c) {
  const unsigned char b = p[i];
  if (b < 0x80) {
    c = b;
    return i + 1;
  }
  size_t need = 0;
  char32_t v = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the next byte
  if (b < 0xC2) {
    c = kReplacement;  // a continuation byte alone, or the lead of an overlong pair
    return i + 1;
  }
  if (b < 0xE0) {
    need = 1, v = b & 0x1F;
  } else if (b < 0xF0) {
    need = 2, v = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;  // shorter forms exist
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b < 0xF5) {
    need = 3, v = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;  // nothing beyond U+10FFFF
  } else {
    c = kReplacement;
    return i + 1;
  }
  size_t j = i + 1;
  for (size_t k = 0; k < need; ++k, ++j) {
    if (j >= n || p[j] < lo || p[j] > hi) {
      c = kReplacement;
      return j;
    }
    v = (v << 6) | (p[j] & 0x3F);
    lo = 0x80, hi = 0xBF;
  }
  c = v;
  return j;
}

// Decodes UTF-8 one code point at a time, runs of ASCII a word at a time; calls emit(code point).
template <typename Emit>
void DecodeUtf8(std::string_view s, Emit&& emit) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    uint64_t word;
    if (n - i >= 8 && (std::memcpy(&word, p + i, 8), (word & 0x8080808080808080u) == 0)) {
      for (size_t k = 0; k < 8; ++k) emit(static_cast<char32_t>(p[i + k]));
      i += 8;
      continue;
    }
    char32_t c;
    i = DecodeAt(p, n, i, c);
    emit(c);
  }
}

// UTF-8 into UTF-16 units, sixteen bytes at a time where they are ASCII or well-formed two-byte
// characters (Latin and Cyrillic text), one character at a time elsewhere. The count (out == nullptr)
// takes such a block's units from its masks alone; the writer lays them out. `out` needs room for the
// units only: a block is taken only when more bytes follow it, so that anything a block writes past its
// own units is overwritten by a later one.
struct BlockMasks {
  unsigned nonAscii;  // a bit a byte, the first byte in bit 0
  unsigned cont;      // 80 to BF
  unsigned lead2;     // C2 to DF
};

constexpr size_t kBlock = 16;

#if defined(__SSE2__)
inline BlockMasks MasksOf(const unsigned char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  BlockMasks m;
  m.nonAscii = static_cast<unsigned>(_mm_movemask_epi8(v));
  if (m.nonAscii == 0) return m.cont = m.lead2 = 0, m;
  // As signed bytes: 80..BF are -128..-65, C2..DF are -62..-33.
  m.cont = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(-64))));
  m.lead2 = static_cast<unsigned>(_mm_movemask_epi8(
      _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-63)), _mm_cmplt_epi8(v, _mm_set1_epi8(-32)))));
  return m;
}

// The sixteen units of a block of ASCII.
inline void WidenAscii(const unsigned char* p, WChar* out) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i zero = _mm_setzero_si128();
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(v, zero));
}

// The unit each byte of the block would start: the byte itself, or with the byte after it the character a
// two-byte lead begins. Reads p[16].
inline void StartedUnits(const unsigned char* p, WChar* units) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
  const __m128i low5 = _mm_set1_epi16(0x1F), low6 = _mm_set1_epi16(0x3F), leads = _mm_set1_epi16(0xBF);
  for (int half = 0; half < 2; ++half) {
    const __m128i b = half == 0 ? _mm_unpacklo_epi8(v, zero) : _mm_unpackhi_epi8(v, zero);
    const __m128i nb = half == 0 ? _mm_unpacklo_epi8(next, zero) : _mm_unpackhi_epi8(next, zero);
    const __m128i pair = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(b, low5), 6), _mm_and_si128(nb, low6));
    const __m128i isLead = _mm_cmpgt_epi16(b, leads);
    const __m128i u = _mm_or_si128(_mm_and_si128(isLead, pair), _mm_andnot_si128(isLead, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(units + 8 * half), u);
  }
}
#else
inline BlockMasks MasksOf(const unsigned char* p) {
  BlockMasks m{0, 0, 0};
  for (unsigned k = 0; k < kBlock; ++k) {
    const unsigned char b = p[k];
    m.nonAscii |= static_cast<unsigned>(b >= 0x80) << k;
    m.cont |= static_cast<unsigned>(b >= 0x80 && b <= 0xBF) << k;
    m.lead2 |= static_cast<unsigned>(b >= 0xC2 && b <= 0xDF) << k;
  }
  return m;
}

inline void WidenAscii(const unsigned char* p, WChar* out) {
  for (size_t k = 0; k < kBlock; ++k) out[k] = p[k];
}

inline void StartedUnits(const unsigned char* p, WChar* units) {
  for (size_t k = 0; k < kBlock; ++k) {
    units[k] = p[k] >= 0xC0 ? static_cast<WChar>(((p[k] & 0x1F) << 6) | (p[k + 1] & 0x3F)) : p[k];
  }
}
#endif

unsigned CountBits(unsigned x) { return static_cast<unsigned>(__builtin_popcount(x)); }

// The started units of a block whose bits in `keep` are set, written to out[0, count of them); returns the
// count. Where the processor can move bytes by a table (SSSE3), eight units at a time, each group's
// sixteen bytes stored whole: the caller leaves room for eight units past what is kept.
#if defined(__SSE2__) && defined(__GNUC__)
struct CompactTable {
  alignas(16) unsigned char shuffle[256][16];
  CompactTable() {
    for (unsigned keep = 0; keep < 256; ++keep) {
      unsigned k = 0;
      for (unsigned lane = 0; lane < 8; ++lane) {
        if ((keep >> lane) & 1) {
          shuffle[keep][2 * k] = static_cast<unsigned char>(2 * lane);
          shuffle[keep][2 * k + 1] = static_cast<unsigned char>(2 * lane + 1);
          ++k;
        }
      }
      for (; k < 8; ++k) shuffle[keep][2 * k] = shuffle[keep][2 * k + 1] = 0x80;
    }
  }
};
const CompactTable kCompact;

__attribute__((target("ssse3"))) size_t CompactByTable(const WChar* started, unsigned keep, WChar* out) {
  size_t j = 0;
  for (int half = 0; half < 2; ++half) {
    const unsigned k = (keep >> (8 * half)) & 0xFF;
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(started + 8 * half));
    const __m128i order = _mm_load_si128(reinterpret_cast<const __m128i*>(kCompact.shuffle[k]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_shuffle_epi8(units, order));
    j += CountBits(k);
  }
  return j;
}

const bool kHasTable = __builtin_cpu_supports("ssse3");
#else
constexpr bool kHasTable = false;
size_t CompactByTable(const WChar*, unsigned, WChar*) { return 0; }
#endif

size_t Utf8ToUtf16(const unsigned char* p, size_t n, WChar* out) {
  size_t i = 0, units = 0;
  // Whether the last block ended in a two-byte lead, whose unit is already taken, so that the next byte
  // must continue it.
  unsigned pending = 0;
  for (;;) {
    if (n - i > kBlock) {
      const BlockMasks m = MasksOf(p + i);
      if (m.nonAscii == 0 && pending == 0) {
        if (out != nullptr) WidenAscii(p + i, out + units);
        units += kBlock, i += kBlock;
        continue;
      }
      // Every byte above 7F is a continuation or a two-byte lead, and each continuation follows a lead.
      if ((m.cont | m.lead2) == m.nonAscii && m.cont == (((m.lead2 << 1) | pending) & 0xFFFF)) {
        if (out != nullptr) {
          alignas(16) WChar started[kBlock];
          StartedUnits(p + i, started);
          // Twenty-four more bytes give at least eight more units, which overwrite what the table's
          // whole stores leave past the block's own.
          if (kHasTable && n - i > kBlock + 24) {
            CompactByTable(started, ~m.cont & 0xFFFF, out + units);
          } else {
            size_t j = units;
            for (unsigned k = 0; k < kBlock; ++k) {
              out[j] = started[k];
              j += 1 ^ ((m.cont >> k) & 1);
            }
          }
        }
        units += kBlock - CountBits(m.cont);
        pending = m.lead2 >> (kBlock - 1);
        i += kBlock;
        continue;
      }
    }
    if (pending != 0) {
      // The lead's unit is taken again with what follows it.
      --i, --units;
      pending = 0;
    }
    if (i >= n) return units;
    // One character at a time past the block that could not be taken, or to the end.
    const size_t stop = n - i > kBlock ? i + kBlock : n;
    while (i < stop) {
      char32_t c;
      i = DecodeAt(p, n, i, c);
      EmitUtf16(c, [&](WChar u) {
        if (out != nullptr) out[units] = u;
        ++units;
      });
    }
  }
}

template <typename Next>
std::wstring Join(size_t units, Next&& next) {
  std::wstring out;
  out.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    const char16_t u = next(i);
    if constexpr (kWideIsUtf16) {
      out.push_back(static_cast<wchar_t>(u));
    } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && next(i + 1) >= 0xDC00 &&
               next(i + 1) <= 0xDFFF) {
      const char16_t low = next(++i);
      out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00)));
    } else {
      out.push_back(static_cast<wchar_t>(IsSurrogate(u) ? kReplacement : u));
    }
  }
  return out;
}

}  // namespace

std::wstring WideFromHost(const WChar* text) {
  if (text == nullptr) return std::wstring();
  return WideFromHost(text, std::char_traits<WChar>::length(text));
}

std::wstring WideFromHost(const WChar* text, size_t units) {
  if (text == nullptr) return std::wstring();
  return Join(units, [text](size_t i) { return static_cast<char16_t>(text[i]); });
}

size_t HostUnits(const std::wstring& text) {
  if constexpr (kWideIsUtf16) return text.size();
  size_t n = 0;
  EachHostUnit(text, [&n](WChar) { ++n; });
  return n;
}

void WriteHostUnits(const std::wstring& text, WChar* out) {
  EachHostUnit(text, [&out](WChar u) { *out++ = u; });
  *out = 0;
}

HostString ToHostString(const std::wstring& text) {
  HostString out;
  out.reserve(text.size());
  EachHostUnit(text, [&out](WChar u) { out.push_back(u); });
  return out;
}

std::wstring WideFromUtf8(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  DecodeUtf8(bytes, [&out](char32_t c) {
    if constexpr (kWideIsUtf16) {
      EmitUtf16(c, [&out](WChar u) { out.push_back(static_cast<wchar_t>(u)); });
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
  });
  return out;
}

std::string Utf8FromWide(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  auto put = [&out](char32_t c) {
    if (c > 0x10FFFF || IsSurrogate(c)) c = kReplacement;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = static_cast<char32_t>(text[i]);
    // Wide text of 16-bit units spells a character beyond the basic plane as a pair.
    if (kWideIsUtf16 && c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() &&
        static_cast<char32_t>(text[i + 1]) >= 0xDC00 && static_cast<char32_t>(text[i + 1]) <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(text[++i]) - 0xDC00);
    }
    put(c);
  }
  return out;
}

size_t Utf8ToHostUnits(std::string_view bytes, WChar* out) {
  return Utf8ToUtf16(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out);
}

size_t Utf8CharacterStart(std::string_view bytes, size_t at) {
  while (at < bytes.size() && (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80) ++at;
  return at < bytes.size() ? at : bytes.size();
}
