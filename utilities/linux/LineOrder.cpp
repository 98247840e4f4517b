// Line keys on Linux: each character lower-cased, then the collation key wcsxfrm makes, its numbers
// written in an order-keeping code so that keys compare byte by byte.
#include "utilities/LineOrder.h"

#include <wchar.h>
#include <wctype.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "binding/portable/HostText.h"
#include "utilities/linux/UserLocale.h"

namespace {

// The code of one number of a key, shortest for the small numbers collation keys are mostly made of.
// A code's first byte tells its length and codes of larger numbers are larger byte strings, so a string
// of codes compares byte by byte as the numbers compare one by one (a string that is a prefix of
// another coming first, as with wcscmp).
size_t CodeOf(uint32_t n, unsigned char* out) {
  if (n < 0x80) {
    out[0] = static_cast<unsigned char>(n);
    return 1;
  }
  if (n < 0x4000) {
    out[0] = static_cast<unsigned char>(0x80 | (n >> 8));
    out[1] = static_cast<unsigned char>(n);
    return 2;
  }
  if (n < 0x200000) {
    out[0] = static_cast<unsigned char>(0xC0 | (n >> 16));
    out[1] = static_cast<unsigned char>(n >> 8);
    out[2] = static_cast<unsigned char>(n);
    return 3;
  }
  out[0] = 0xE0;
  for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<unsigned char>(n >> (24 - 8 * i));
  return 5;
}

}  // namespace

size_t WriteLineSortKey(const char* line, size_t length, char* out, size_t room) {
  const locale_t locale = UserLocale();
  // The line read as the host reads it: malformed bytes become U+FFFD.
  std::wstring text = WideFromUtf8(std::string_view(line, length));
  if (locale == static_cast<locale_t>(nullptr)) {
    if (length <= room) std::memcpy(out, line, length);
    return length;
  }
  for (wchar_t& c : text) c = static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), locale));

  // Collation keys run to several numbers a character; a second try gets the room the first one asked for.
  std::wstring key(text.size() * 6 + 8, L'\0');
  size_t n = wcsxfrm_l(&key[0], text.c_str(), key.size(), locale);
  if (n >= key.size()) {
    key.assign(n + 1, L'\0');
    n = wcsxfrm_l(&key[0], text.c_str(), key.size(), locale);
    if (n >= key.size()) n = 0;
  }

  size_t size = 0;
  unsigned char code[5];
  for (size_t i = 0; i < n; ++i) {
    const size_t bytes = CodeOf(static_cast<uint32_t>(key[i]), code);
    if (size + bytes <= room) std::memcpy(out + size, code, bytes);
    size += bytes;
  }
  return size;
}
