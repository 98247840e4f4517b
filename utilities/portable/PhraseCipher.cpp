#include "utilities/portable/PhraseCipher.h"

#include "utilities/portable/HexCodec.h"
#include "utilities/portable/Sha1.h"

std::string PhraseKeyBytes(std::string_view phrase, const PhraseKeyRule& rule) {
  const Sha1::Digest hash = Sha1::Of(phrase);
  const size_t take = rule.keyBytes < hash.size() ? rule.keyBytes : hash.size();
  std::string key(reinterpret_cast<const char*>(hash.data()), take);
  key.append(rule.saltBytes, '\0');
  return key;
}

Rc2 PhraseKey(std::string_view phrase, const PhraseKeyRule& rule) {
  return Rc2(PhraseKeyBytes(phrase, rule), rule.effectiveBits);
}

std::string EncryptWithPhrase(std::string_view phrase, std::string_view text, uint8_t firstByte,
                              const PhraseKeyRule& rule) {
  std::string plain(1, static_cast<char>(firstByte));
  plain.append(text);
  return BytesToHex(Rc2CbcEncrypt(PhraseKey(phrase, rule), plain));
}

std::optional<std::string> DecipherWithPhrase(std::string_view phrase, std::string_view cipherText,
                                              const PhraseKeyRule& rule) {
  return Rc2CbcDecrypt(PhraseKey(phrase, rule), HexToBytes(cipherText));
}

std::optional<std::string> DecryptWithPhrase(std::string_view phrase, std::string_view cipherText,
                                             const PhraseKeyRule& rule) {
  std::optional<std::string> plain = DecipherWithPhrase(phrase, cipherText, rule);
  if (plain && !plain->empty()) plain->erase(0, 1);
  return plain;
}

std::string DecryptOrDecoded(std::string_view phrase, std::string_view cipherText,
                             const PhraseKeyRule& rule) {
  std::optional<std::string> text = DecryptWithPhrase(phrase, cipherText, rule);
  return text ? *text : HexToBytes(cipherText);
}
