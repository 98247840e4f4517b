// EncryptString and DecryptString.
#include "utilities/win/StringCipher.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "utilities/UtilityHandlers.h"
#include "utilities/portable/HexCodec.h"

bool DeriveCipherKey(const std::string& keyPhrase, ALG_ID algorithm, CipherKey& out) {
  if (!CryptAcquireContextW(out.provider.Out(), nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
    return false;
  }
  CryptHash hash;
  if (!CryptCreateHash(out.provider.Get(), CALG_SHA1, 0, 0, hash.Out())) return false;
  if (!CryptHashData(hash.Get(), reinterpret_cast<const BYTE*>(keyPhrase.data()),
                     static_cast<DWORD>(keyPhrase.size()), 0)) {
    return false;
  }
  return CryptDeriveKey(out.provider.Get(), algorithm, hash.Get(), 0, out.key.Out()) != FALSE;
}

std::string EncryptText(const std::string& text, const std::string& keyPhrase, ALG_ID algorithm) {
  CipherKey cipher;
  if (!DeriveCipherKey(keyPhrase, algorithm, cipher)) return std::string();

  // The random first byte makes two encipherments of one text differ.
  BYTE first = 0;
  if (!CryptGenRandom(cipher.provider.Get(), 1, &first)) return std::string();
  const DWORD plainLength = static_cast<DWORD>(text.size() + 1);
  std::vector<BYTE> buffer(plainLength + 8);
  buffer[0] = first;
  std::copy(text.begin(), text.end(), buffer.begin() + 1);

  DWORD length = plainLength;
  if (!CryptEncrypt(cipher.key.Get(), 0, TRUE, 0, buffer.data(), &length,
                    static_cast<DWORD>(buffer.size()))) {
    return std::string();
  }
  return BytesToHex(std::string_view(reinterpret_cast<const char*>(buffer.data()), length));
}

std::string DecryptText(const std::string& cipherText, const std::string& keyPhrase, ALG_ID algorithm) {
  std::string decoded = HexToBytes(cipherText);  // not const, so that the early returns move it
  CipherKey cipher;
  if (!DeriveCipherKey(keyPhrase, algorithm, cipher)) return decoded;

  // Only whole blocks can be a cipher text; anything else would fail to decipher anyway, and the
  // provider is not given it at all (64-bit Wine's reads before the buffer for an empty one).
  DWORD blockBits = 0;
  DWORD blockBitsSize = sizeof(blockBits);
  if (!CryptGetKeyParam(cipher.key.Get(), KP_BLOCKLEN, reinterpret_cast<BYTE*>(&blockBits), &blockBitsSize,
                        0)) {
    return decoded;
  }
  const size_t blockBytes = blockBits / 8;
  if (decoded.empty() || (blockBytes != 0 && decoded.size() % blockBytes != 0)) return decoded;

  // Deciphered in a copy: a failed decipherment may leave the buffer half rewritten.
  std::vector<BYTE> buffer(decoded.begin(), decoded.end());
  buffer.push_back(0);  // never empty, so data() is a valid address
  DWORD length = static_cast<DWORD>(decoded.size());
  if (!CryptDecrypt(cipher.key.Get(), 0, TRUE, 0, buffer.data(), &length)) return decoded;
  if (length == 0) return std::string();
  return std::string(reinterpret_cast<const char*>(buffer.data()) + 1, length - 1);
}

namespace handlers {

void EncryptString(MethodCall& call) {
  call.ReturnText(EncryptText(call.Narrow(1), call.Narrow(2), CALG_RC2));
}

void DecryptString(MethodCall& call) {
  call.ReturnText(DecryptText(call.Narrow(1), call.Narrow(2), CALG_RC2));
}

}  // namespace handlers
