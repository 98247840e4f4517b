// The portable string cipher against the add-in's: on Windows, beside CryptoAPI itself (the provider's key
// parameters, the same bytes from each provider); on both systems, cipher texts made by the add-in and by
// the portable code deciphered by the other, both ways, and the tables of cipher texts that the Windows
// and the Linux build made, deciphered and made again byte for byte.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
// After windows.h, whose types it uses.
#include <wincrypt.h>
#endif

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "binding/NarrowText.h"
#include "host/lib/EmulatedHost.h"
#include "tests/support/TestSupport.h"
#include "utilities/portable/HexCodec.h"
#include "utilities/portable/PhraseCipher.h"
#include "utilities/portable/Rc2.h"
#if defined(_WIN32)
#include "utilities/win/StringCipher.h"
#endif

using host::A;

namespace {

// The cipher's code page, whatever the system's own. U+0098 has the byte of its number, as Windows gives
// it (iconv knows no character for that byte).
std::string To1251(const std::wstring& text) {
  std::string bytes;
  for (const wchar_t c : text) bytes += c == L'\x98' ? std::string("\x98") : WideToCodePage({c}, 1251);
  return bytes;
}

#if defined(_WIN32)

DWORD KeyNumber(HCRYPTKEY key, DWORD param) {
  DWORD value = 0xFFFFFFFF;
  DWORD size = sizeof(value);
  EXPECT_TRUE(CryptGetKeyParam(key, param, reinterpret_cast<BYTE*>(&value), &size, 0)) << param;
  return value;
}

std::string KeyBytes(HCRYPTKEY key, DWORD param) {
  BYTE bytes[64] = {};
  DWORD size = sizeof(bytes);
  EXPECT_TRUE(CryptGetKeyParam(key, param, bytes, &size, 0)) << param;
  return std::string(reinterpret_cast<const char*>(bytes), size);
}

// The add-in's own key: what the portable rule must reproduce.
TEST(UtilitiesCipherPortable, TheAddInsKeyHasThePortableParameters) {
  CipherKey cipher;
  ASSERT_TRUE(DeriveCipherKey("C09E1F8D2E7", CALG_RC2, cipher));
  const HCRYPTKEY key = cipher.key.Get();
  EXPECT_EQ(KeyNumber(key, KP_KEYLEN), kStrongProviderKey.keyBytes * 8);
  EXPECT_EQ(KeyNumber(key, KP_EFFECTIVE_KEYLEN), kStrongProviderKey.effectiveBits);
  EXPECT_EQ(KeyBytes(key, KP_SALT), std::string(kStrongProviderKey.saltBytes, '\0'));
  EXPECT_EQ(KeyBytes(key, KP_IV), std::string(Rc2::kBlockBytes, '\0'));
  EXPECT_EQ(KeyNumber(key, KP_BLOCKLEN), Rc2::kBlockBytes * 8);
  EXPECT_EQ(KeyNumber(key, KP_MODE), static_cast<DWORD>(CRYPT_MODE_CBC));
  EXPECT_EQ(KeyNumber(key, KP_PADDING), static_cast<DWORD>(PKCS5_PADDING));
}

std::string RandomBytes(std::mt19937& random, size_t size) {
  std::string bytes(size, '\0');
  for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
  return bytes;
}

// Each provider of the type, under its name and as the default, against the portable rule for it: the
// same cipher bytes of random plain blocks, and each deciphers the other's.
TEST(UtilitiesCipherPortable, EveryProviderGivesThePortableBytes) {
  const struct {
    const wchar_t* provider;  // nullptr: the default, as the add-in asks
    PhraseKeyRule rule;
  } cases[] = {
      {nullptr, kStrongProviderKey},
      {MS_STRONG_PROV_W, kStrongProviderKey},
      {MS_ENHANCED_PROV_W, kStrongProviderKey},
      {MS_DEF_PROV_W, kBaseProviderKey},
  };
  std::mt19937 random(20261224);
  for (const auto& c : cases) {
    const std::string name = c.provider != nullptr ? host::Utf8(c.provider) : "the default provider";
    CryptProvider provider;
    ASSERT_TRUE(CryptAcquireContextW(provider.Out(), nullptr, c.provider, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
        << name;
    for (int round = 0; round < 40; ++round) {
      const std::string phrase = RandomBytes(random, random() % 24);
      const std::string plain = RandomBytes(random, random() % 40);
      CryptHash hash;
      ASSERT_TRUE(CryptCreateHash(provider.Get(), CALG_SHA1, 0, 0, hash.Out()));
      ASSERT_TRUE(CryptHashData(hash.Get(), reinterpret_cast<const BYTE*>(phrase.data()),
                                static_cast<DWORD>(phrase.size()), 0));
      CryptKey key;
      ASSERT_TRUE(CryptDeriveKey(provider.Get(), CALG_RC2, hash.Get(), 0, key.Out()));

      std::vector<BYTE> buffer(plain.begin(), plain.end());
      buffer.resize(plain.size() + 8);
      DWORD length = static_cast<DWORD>(plain.size());
      ASSERT_TRUE(
          CryptEncrypt(key.Get(), 0, TRUE, 0, buffer.data(), &length, static_cast<DWORD>(buffer.size())));
      const std::string windows(reinterpret_cast<const char*>(buffer.data()), length);
      const Rc2 portable = PhraseKey(phrase, c.rule);
      EXPECT_EQ(BytesToHex(Rc2CbcEncrypt(portable, plain)), BytesToHex(windows))
          << name << " round " << round;
      EXPECT_EQ(Rc2CbcDecrypt(portable, windows), std::optional<std::string>(plain)) << name;

      const std::string mine = Rc2CbcEncrypt(portable, plain);
      std::vector<BYTE> back(mine.begin(), mine.end());
      length = static_cast<DWORD>(back.size());
      ASSERT_TRUE(CryptDecrypt(key.Get(), 0, TRUE, 0, back.data(), &length)) << name;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.data()), length), plain) << name;
    }
  }
}

#endif

class UtilitiesCipherThroughTheAddIn : public ::testing::Test {
 protected:
  std::wstring Encrypt(const std::wstring& text, const std::wstring& phrase) {
    return testing_support::CallForText(host_, L"EncryptString", {A(text), A(phrase)});
  }
  std::wstring Decrypt(const std::wstring& cipher, const std::wstring& phrase) {
    return testing_support::CallForText(host_, L"DecryptString", {A(cipher), A(phrase)});
  }
  // Letters of both alphabets, digits, punctuation and spaces: every character has a byte in 1251.
  std::wstring RandomText(size_t size) {
    static const std::wstring kAlphabet =
        L"abcxyzABCXYZ0123456789 .,;:!?-+*/\\\"'()[]{}<>@#$%^&_=~|\t"
        L"абвгдеёжзийклмнопрстуфхцчшщъыьэюяАБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ№";
    std::wstring text;
    for (size_t i = 0; i < size; ++i) text += kAlphabet[random_() % kAlphabet.size()];
    return text;
  }

  host::EmulatedHost host_;
  std::mt19937 random_{1251};
};

TEST_F(UtilitiesCipherThroughTheAddIn, DecryptStringDeciphersPortableCipherTexts) {
  for (int round = 0; round < 200; ++round) {
    const std::wstring phrase = RandomText(random_() % 20);
    const std::wstring text = RandomText(random_() % 70);
    const auto first = static_cast<uint8_t>(random_() & 0xFF);
    const std::string cipher = EncryptWithPhrase(To1251(phrase), To1251(text), first);
    EXPECT_EQ(Decrypt(testing_support::FromAnsi1251(cipher), phrase), text) << round;
  }
}

TEST_F(UtilitiesCipherThroughTheAddIn, PortableCodeDeciphersEncryptString) {
  for (int round = 0; round < 200; ++round) {
    const std::wstring phrase = RandomText(random_() % 20);
    const std::wstring text = RandomText(random_() % 70);
    const std::string cipher = host::Utf8(Encrypt(text, phrase));
    const auto plain = DecipherWithPhrase(To1251(phrase), cipher);
    ASSERT_TRUE(plain.has_value()) << cipher;
    EXPECT_EQ(plain->substr(1), To1251(text)) << round;
    // Its first byte is all the portable encipherment needs to give the same cipher text.
    EXPECT_EQ(EncryptWithPhrase(To1251(phrase), To1251(text), static_cast<uint8_t>((*plain)[0])), cipher);
  }
}

// What DecryptString gives for cipher texts that are not the phrase's: the same as the portable answer,
// the decoded bytes or (for a well-formed last block) the deciphered ones.
TEST_F(UtilitiesCipherThroughTheAddIn, FailedDecipheringAgrees) {
  const Rc2 key = PhraseKey(To1251(L"ключ"));
  // Whole blocks without padding of our own, so that the last block holds whatever the case puts there.
  auto unpadded = [&](const std::string& plain) {
    std::string out;
    Rc2::Block chain{};
    for (size_t at = 0; at < plain.size(); at += 8) {
      Rc2::Block block;
      for (size_t i = 0; i < 8; ++i) block[i] = chain[i] ^ static_cast<uint8_t>(plain[at + i]);
      chain = key.Encrypt(block);
      out.append(reinterpret_cast<const char*>(chain.data()), 8);
    }
    return BytesToHex(out);
  };
  const std::string good = EncryptWithPhrase(To1251(L"ключ"), "secret text", 0x33);
  const std::vector<std::string> ciphers = {
      good,
      good.substr(0, 30),  // not whole blocks
      good + "AB",         // one byte over
      unpadded(std::string("\x11"
                           "123456\x00",
                           8)),  // padding byte 0
      unpadded(std::string("\x11"
                           "123456\x09",
                           8)),  // larger than a block
      unpadded(std::string("\x11"
                           "1234\x02\x03\x03",
                           8)),  // pad bytes that differ
      unpadded(std::string("\x11"
                           "12345\x02\x02",
                           8)),  // well formed
      unpadded(std::string("\x11"
                           "1234567"
                           "\x08\x08\x08\x08\x08\x08\x08\x08",
                           16)),                                     // a whole block of it
      unpadded(std::string(8, '\x08')),                              // nothing left, not even the first byte
      unpadded(std::string("\x11\x07\x07\x07\x07\x07\x07\x07", 8)),  // only the first byte left
      "zz" + good.substr(2),  // a pair that is no digits is a space, the rest deciphers garbled
      "Hello",
      "414243",
      "",
  };
  for (const std::string& cipher : ciphers) {
    const std::wstring windows = Decrypt(host::FromUtf8(cipher), L"ключ");
    EXPECT_EQ(To1251(windows), DecryptOrDecoded(To1251(L"ключ"), cipher)) << cipher;
  }
  // A wrong phrase mostly fails; each gives what the portable code gives.
  for (int round = 0; round < 100; ++round) {
    const std::wstring wrong = RandomText(1 + random_() % 10);
    EXPECT_EQ(To1251(Decrypt(host::FromUtf8(good), wrong)), DecryptOrDecoded(To1251(wrong), good)) << round;
  }
}

// The tables of cipher texts made by each system's build (tests/fixtures/cipher-windows.tsv, by the
// Windows build under Wine, and cipher-linux.tsv): key phrase, text, cipher text.
struct TableRow {
  std::wstring phrase, text;
  std::string cipher;
};

const char* const kTables[] = {"cipher-windows.tsv", "cipher-linux.tsv"};
// The table this build did not make.
#if defined(_WIN32)
const char* const kOtherSystemsTable = "cipher-linux.tsv";
#else
const char* const kOtherSystemsTable = "cipher-windows.tsv";
#endif

std::vector<TableRow> Table(const std::string& name, size_t expectedRows = 40) {
  std::string path = __FILE__;  // <root>/tests/addin/UtilitiesCipherPortable_test.cpp
  path = path.substr(0, path.find_last_of("/\\"));
  path = path.substr(0, path.find_last_of("/\\")) + "/fixtures/" + name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::vector<TableRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
    EXPECT_NE(tab2, std::string::npos) << line;
    if (tab2 == std::string::npos) continue;
    rows.push_back({host::FromUtf8(line.substr(0, tab1)),
                    host::FromUtf8(line.substr(tab1 + 1, tab2 - tab1 - 1)), line.substr(tab2 + 1)});
  }
  // Every phrase with every text (scripts/cipher-fixture.py), Cyrillic letters, the other letters of
  // 1251's upper half and its unassigned byte among both: the code page's bytes are what is hashed and
  // enciphered.
  EXPECT_EQ(rows.size(), expectedRows) << path;
  return rows;
}

// Both systems' cipher texts decipher in this build, through the add-in and the portable code.
TEST_F(UtilitiesCipherThroughTheAddIn, EachSystemsTableDeciphers) {
  for (const char* table : kTables) {
    for (const TableRow& row : Table(table)) {
      EXPECT_EQ(Decrypt(host::FromUtf8(row.cipher), row.phrase), row.text) << table << ": " << row.cipher;
      EXPECT_EQ(DecryptWithPhrase(To1251(row.phrase), row.cipher),
                std::optional<std::string>(To1251(row.text)))
          << table << ": " << row.cipher;
    }
  }
}

// This build enciphers the other system's texts into that system's very cipher texts. Each call draws
// its first byte anew, so rather than calling until the other build's byte comes (256 calls a row on
// average), each row is checked in two steps that together say the same: the portable cipher with the
// byte the other build drew gives the table's cipher text, and the add-in gives the portable cipher's
// bytes for whatever byte it draws.
TEST_F(UtilitiesCipherThroughTheAddIn, TheOtherSystemsTableIsMadeAgainByteForByte) {
  for (const TableRow& row : Table(kOtherSystemsTable)) {
    const std::string phrase = To1251(row.phrase), text = To1251(row.text);
    const std::optional<std::string> tablePlain = DecipherWithPhrase(phrase, row.cipher);
    ASSERT_TRUE(tablePlain.has_value() && !tablePlain->empty()) << row.cipher;
    const auto drawn = static_cast<uint8_t>((*tablePlain)[0]);
    EXPECT_EQ(EncryptWithPhrase(phrase, text, drawn), row.cipher)
        << host::Utf8(row.phrase) << " / " << host::Utf8(row.text);
    for (int call = 0; call < 4; ++call) {
      const std::string cipher = host::Utf8(Encrypt(row.text, row.phrase));
      const std::optional<std::string> plain = DecipherWithPhrase(phrase, cipher);
      ASSERT_TRUE(plain.has_value() && !plain->empty()) << cipher;
      EXPECT_EQ(cipher, EncryptWithPhrase(phrase, text, static_cast<uint8_t>((*plain)[0])))
          << host::Utf8(row.phrase) << " / " << host::Utf8(row.text);
    }
  }
}

// Characters that code page 1251 lacks, which the Windows build writes as look-alikes or "?"
// (tests/fixtures/cipher-windows-codepage.tsv: every character of the blocks where it has look-alikes, in
// runs): this build enciphers the very bytes that the Windows build enciphered.
TEST_F(UtilitiesCipherThroughTheAddIn, CharactersOutsideTheCodePageAreTheWindowsBytes) {
  for (const TableRow& row : Table("cipher-windows-codepage.tsv", 57)) {
    const std::optional<std::string> windows = DecipherWithPhrase("", row.cipher);
    ASSERT_TRUE(windows.has_value() && !windows->empty()) << row.cipher;
    const std::string cipher = host::Utf8(Encrypt(row.text, L""));
    const std::optional<std::string> ours = DecipherWithPhrase("", cipher);
    ASSERT_TRUE(ours.has_value() && !ours->empty()) << cipher;
    EXPECT_EQ(testing::PrintToString(ours->substr(1)), testing::PrintToString(windows->substr(1)))
        << host::Utf8(row.text);
  }
}

}  // namespace
