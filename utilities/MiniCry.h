// MiniCry: texts enciphered with RC2 from CryptoAPI, keyed from the SHA-1 hash of a key phrase, and
// written as upper-case hexadecimal.
#pragma once

#include <windows.h>
// After windows.h, whose types it uses (the lean windows.h leaves it out).
#include <wincrypt.h>

#include <string>

#include "utilities/WinHandles.h"

struct CipherKey {
  CryptProvider provider;  // released after the key (members are destroyed in reverse order)
  CryptKey key;
};

// Default provider of type PROV_RSA_FULL, SHA-1 of the phrase's bytes, CryptDeriveKey with flags 0 (the
// provider's default key length). False when any step fails.
bool DeriveCipherKey(const std::string& keyPhrase, ALG_ID algorithm, CipherKey& out);

// A random byte and the text, enciphered; the empty text on failure.
std::string EncryptText(const std::string& text, const std::string& keyPhrase, ALG_ID algorithm);

// The deciphered text without its random byte; when deciphering fails, the decoded bytes unchanged.
std::string DecryptText(const std::string& cipherText, const std::string& keyPhrase, ALG_ID algorithm);
