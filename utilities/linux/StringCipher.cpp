// EncryptString and DecryptString on Linux: the portable cipher, which gives the bytes of the Windows
// build's CryptoAPI RC2 (the strong provider's 128-bit key), over the texts in code page 1251, the ANSI
// code page of the Russian Windows systems the Windows build serves. A cipher text made on either
// system deciphers on the other.
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "utilities/UtilityHandlers.h"
#include "utilities/portable/CodePage1251.h"
#include "utilities/portable/PhraseCipher.h"

namespace handlers {

void EncryptString(MethodCall& call) {
  const std::string text = WideTo1251(call.Text(1));
  const std::string phrase = WideTo1251(call.Text(2));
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
  const std::string cipherText = WideTo1251(call.Text(1));
  call.ReturnWide(WideFrom1251(DecryptOrDecoded(WideTo1251(call.Text(2)), cipherText)));
}

}  // namespace handlers
