// EncryptString and DecryptString on Linux: the portable cipher, which gives the bytes of the Windows
// build's CryptoAPI RC2 (the strong provider's 128-bit key), over the texts in code page 1251, the ANSI
// code page of the Russian Windows systems the Windows build serves. A cipher text made on either
// system deciphers on the other.
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "binding/AnsiText.h"
#include "utilities/UtilityHandlers.h"
#include "utilities/portable/PhraseCipher.h"

namespace {

constexpr unsigned kCipherCodePage = 1251;
// The one byte that code page 1251 leaves without a letter: Windows gives it the control character of
// the same number both ways, iconv refuses it.
constexpr char kUnassignedByte = '\x98';
constexpr wchar_t kUnassignedCharacter = L'\x98';

std::string To1251(const std::wstring& text) {
  std::string bytes;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(kUnassignedCharacter, start);
    bytes += WideToCodePage(text.substr(start, at - start), kCipherCodePage);
    if (at == std::wstring::npos) return bytes;
    bytes += kUnassignedByte;
    start = at + 1;
  }
}

std::wstring From1251(const std::string& bytes) {
  std::wstring text;
  size_t start = 0;
  for (;;) {
    const size_t at = bytes.find(kUnassignedByte, start);
    text += CodePageToWide(bytes.substr(start, at - start), kCipherCodePage);
    if (at == std::string::npos) return text;
    text += kUnassignedCharacter;
    start = at + 1;
  }
}

}  // namespace

namespace handlers {

void EncryptString(MethodCall& call) {
  const std::string text = To1251(call.Text(1));
  const std::string phrase = To1251(call.Text(2));
  // The random first byte makes two encipherments of one text differ.
  uint8_t first = 0;
  ssize_t got = 0;
  do {
    got = getrandom(&first, 1, 0);
  } while (got < 0 && errno == EINTR);
  if (got != 1) return call.ReturnText(std::string());
  call.ReturnText(EncryptWithPhrase(phrase, text, first));
}

void DecryptString(MethodCall& call) {
  // The cipher text in 1251 as well: a character that is no digit is one byte there, as on Windows.
  const std::string cipherText = To1251(call.Text(1));
  call.ReturnWide(From1251(DecryptOrDecoded(To1251(call.Text(2)), cipherText)));
}

}  // namespace handlers
