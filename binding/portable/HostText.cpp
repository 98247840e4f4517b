#include "binding/portable/HostText.h"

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

// Decodes UTF-8 one code point at a time; calls emit(code point).
template <typename Emit>
void DecodeUtf8(std::string_view s, Emit&& emit) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      emit(static_cast<char32_t>(b));
      ++i;
      continue;
    }
    size_t need = 0;
    char32_t c = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1, c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2, c = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3, c = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      emit(kReplacement);
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool good = true;
    for (size_t k = 0; k < need; ++k, ++j) {
      const unsigned char t = j < n ? p[j] : 0;
      const unsigned char low = k == 0 ? lo : 0x80, high = k == 0 ? hi : 0xBF;
      if (j >= n || t < low || t > high) {
        good = false;
        break;
      }
      c = (c << 6) | (t & 0x3F);
    }
    emit(good ? c : kReplacement);
    i = j;  // a bad sequence is replaced as a whole, up to the byte that broke it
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
  size_t n = 0;
  DecodeUtf8(bytes, [&](char32_t c) {
    EmitUtf16(c, [&](WChar u) {
      if (out != nullptr) out[n] = u;
      ++n;
    });
  });
  return n;
}
