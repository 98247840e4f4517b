// Line keys on Linux: each character lower-cased, then the collation key wcsxfrm makes, its numbers
// written in an order-keeping code so that keys compare byte by byte, then the bytes that are no UTF-8.
#include "utilities/LineOrder.h"

#include <wchar.h>
#include <wctype.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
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

// The bytes of a line that belong to no well-formed UTF-8 character. All of them read as U+FFFD, which
// the collation cannot tell apart; they follow the collation key, so that lines that differ only in
// such bytes (a file in code page 1251, say) stay different lines, as every byte is a letter of its own
// to Windows.
std::string MalformedBytes(std::string_view line) {
  std::string malformed;
  size_t i = 0;
  while (i < line.size()) {
    const auto lead = static_cast<unsigned char>(line[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const size_t length = lead >= 0xF0 ? 4 : (lead >= 0xE0 ? 3 : (lead >= 0xC0 ? 2 : 0));
    if (length != 0 && i + length <= line.size()) {
      const std::string_view character = line.substr(i, length);
      const std::wstring decoded = WideFromUtf8(character);
      if (decoded.size() == 1 && (decoded[0] != 0xFFFD || character == "\xEF\xBF\xBD")) {
        i += length;
        continue;
      }
    }
    malformed += line[i++];
  }
  return malformed;
}

// The locale's lower case of each character of the basic plane, looked up: the C library's call for
// each character costs as much as the rest of a key. The user's locale is the same for the process.
void Lower(std::wstring& text, locale_t locale) {
  static const std::unique_ptr<wchar_t[]> table = [locale] {
    auto lower = std::make_unique<wchar_t[]>(0x10000);
    for (wint_t c = 0; c < 0x10000; ++c) lower[c] = static_cast<wchar_t>(towlower_l(c, locale));
    return lower;
  }();
  for (wchar_t& c : text) {
    c = static_cast<unsigned>(c) < 0x10000 ? table[static_cast<unsigned>(c)]
                                          : static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), locale));
  }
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
  Lower(text, locale);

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
  // As much of the key as there is room for, to the byte.
  auto put = [&](const void* bytes, size_t count) {
    if (size < room) std::memcpy(out + size, bytes, std::min(count, room - size));
    size += count;
  };
  for (size_t i = 0; i < n; ++i) put(code, CodeOf(static_cast<uint32_t>(key[i]), code));
  // After a zero byte, which no code begins with: a key that is a prefix of another stays first.
  const std::string malformed = MalformedBytes(std::string_view(line, length));
  if (!malformed.empty()) {
    put("", 1);
    put(malformed.data(), malformed.size());
  }
  return size;
}

namespace {

// Lines longer than this are not keyed: making a key takes some 28 bytes a character at once.
constexpr size_t kLongestKeyedLine = size_t{64} << 10;

// The line read as its key reads it: decoded, each character lower-cased.
std::wstring Lowered(const char* line, locale_t locale) {
  std::wstring text = WideFromUtf8(line);
  Lower(text, locale);
  return text;
}

int Sign(int r) { return r < 0 ? -1 : (r > 0 ? 1 : 0); }

// Two lines as their whole keys compare.
int CompareWholeLines(const KeyedLines::Line& x, const KeyedLines::Line& y) {
  const int bytes = std::strcmp(x.text, y.text);
  if (bytes == 0) return 0;  // the same line, the same key
  const locale_t locale = UserLocale();
  if (locale == static_cast<locale_t>(nullptr)) return Sign(bytes);  // keys of the bytes themselves
  const std::wstring lowerX = Lowered(x.text, locale), lowerY = Lowered(y.text, locale);
  int r = lowerX == lowerY ? 0 : wcscoll_l(lowerX.c_str(), lowerY.c_str(), locale);
  if (r == 0) r = MalformedBytes(x.text).compare(MalformedBytes(y.text));
  return Sign(r);
}

// The bytes of each key kept: some eight characters' first weights, enough to tell most lines apart.
constexpr size_t kKeptKeyBytes = 16;

size_t WriteKeyUnlessLong(const char* line, size_t length, char* out, size_t room) {
  if (length > kLongestKeyedLine) return KeyedLines::kUnkeyed;  // compared whole
  return WriteLineSortKey(line, length, out, room);
}

}  // namespace

const KeyedLines::Order& LineCollation() {
  static const KeyedLines::Order order{WriteKeyUnlessLong, kKeptKeyBytes, CompareWholeLines};
  return order;
}
