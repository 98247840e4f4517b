// The string cipher (the original MiniCry unit): texts enciphered with RC2 from CryptoAPI, keyed from the
// SHA-1 hash of a key phrase, and written as upper-case hexadecimal.
#pragma once

#include <windows.h>
// After windows.h, whose types it uses (the lean windows.h leaves it out).
#include <wincrypt.h>

#include <string>

#include "binding/win/WinHandles.h"

// Owners of the CryptoAPI objects, whose empty value is 0.
struct CryptProviderTraits {
  using Handle = HCRYPTPROV;
  static Handle Empty() { return 0; }
  static bool IsEmpty(Handle h) { return h == 0; }
  static void Close(Handle h) { CryptReleaseContext(h, 0); }
};
struct CryptHashTraits {
  using Handle = HCRYPTHASH;
  static Handle Empty() { return 0; }
  static bool IsEmpty(Handle h) { return h == 0; }
  static void Close(Handle h) { CryptDestroyHash(h); }
};
struct CryptKeyTraits {
  using Handle = HCRYPTKEY;
  static Handle Empty() { return 0; }
  static bool IsEmpty(Handle h) { return h == 0; }
  static void Close(Handle h) { CryptDestroyKey(h); }
};
using CryptProvider = Owned<CryptProviderTraits>;
using CryptHash = Owned<CryptHashTraits>;
using CryptKey = Owned<CryptKeyTraits>;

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
