// The string cipher without the operating system: the same bytes as the Windows build's CryptoAPI RC2,
// so that cipher texts made on one system decipher on the other.
//
// Key: the first bytes of the SHA-1 hash of the key phrase's bytes, then zero salt bytes, scheduled with
// a number of effective key bits; the rule depends on the provider that derives it. Cipher bytes: RC2 in
// CBC from a zero initialisation vector, the last block padded as PKCS #5 pads it, over a plain block of
// one random byte and the text's bytes. Cipher text: the cipher bytes in upper-case hexadecimal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utilities/portable/Rc2.h"

struct PhraseKeyRule {
  size_t keyBytes;   // taken from the start of the hash
  size_t saltBytes;  // zero bytes after them
  unsigned effectiveBits;
};

// What CryptDeriveKey with flags 0 gives for RC2 from a SHA-1 hash. The strong and enhanced providers
// (either is the system's default of type PROV_RSA_FULL): 128 bits, no salt, all 128 bits effective.
inline constexpr PhraseKeyRule kStrongProviderKey{16, 0, 128};
// The base provider: 40 bits, then 88 bits of zero salt, 40 bits effective.
inline constexpr PhraseKeyRule kBaseProviderKey{5, 11, 40};

// The raw key (hash bytes and salt) and its schedule.
std::string PhraseKeyBytes(std::string_view phrase, const PhraseKeyRule& rule = kStrongProviderKey);
Rc2 PhraseKey(std::string_view phrase, const PhraseKeyRule& rule = kStrongProviderKey);

// The cipher text of firstByte followed by text; the caller chooses the byte (at random, normally).
std::string EncryptWithPhrase(std::string_view phrase, std::string_view text, uint8_t firstByte,
                              const PhraseKeyRule& rule = kStrongProviderKey);

// The whole plain block, first byte included, of a cipher text (digits of either case, read as
// HexToBytes reads them). Nothing when it is empty, not whole blocks, or its padding is wrong, as a wrong
// key phrase mostly makes it; a wrong phrase that happens to give a well-formed last block gives bytes.
std::optional<std::string> DecipherWithPhrase(std::string_view phrase, std::string_view cipherText,
                                              const PhraseKeyRule& rule = kStrongProviderKey);

// The text of a cipher text: the plain block without its first byte.
std::optional<std::string> DecryptWithPhrase(std::string_view phrase, std::string_view cipherText,
                                             const PhraseKeyRule& rule = kStrongProviderKey);

// DecryptString's answer: the text, or, when the cipher text does not decipher, its decoded bytes as
// they are.
std::string DecryptOrDecoded(std::string_view phrase, std::string_view cipherText,
                             const PhraseKeyRule& rule = kStrongProviderKey);
