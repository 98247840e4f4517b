// The portable string cipher: SHA-1 and RC2 against their published vectors, the chaining and padding,
// and the cipher texts that the Windows and the Linux build made (tests/fixtures/cipher-*.tsv) in both
// directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "utilities/portable/CodePage1251.h"
#include "utilities/portable/HexCodec.h"
#include "utilities/portable/PhraseCipher.h"
#include "utilities/portable/Rc2.h"
#include "utilities/portable/Sha1.h"

namespace {

std::string Hex(const Sha1::Digest& d) {
  return BytesToHex(std::string(reinterpret_cast<const char*>(d.data()), d.size()));
}
std::string Hex(const Rc2::Block& b) {
  return BytesToHex(std::string(reinterpret_cast<const char*>(b.data()), b.size()));
}

Rc2::Block BlockOf(const std::string& hex) {
  const std::string bytes = HexToBytes(hex);
  Rc2::Block b{};
  for (size_t i = 0; i < b.size() && i < bytes.size(); ++i) b[i] = static_cast<uint8_t>(bytes[i]);
  return b;
}

// CBC over whole blocks with a zero vector and no padding: cipher texts of any last block.
std::string UnpaddedCbc(const Rc2& cipher, const std::string& plain) {
  std::string out;
  Rc2::Block chain{};
  for (size_t at = 0; at < plain.size(); at += 8) {
    Rc2::Block block;
    for (size_t i = 0; i < 8; ++i) block[i] = chain[i] ^ static_cast<uint8_t>(plain[at + i]);
    chain = cipher.Encrypt(block);
    out.append(reinterpret_cast<const char*>(chain.data()), 8);
  }
  return out;
}

TEST(UtilitiesSha1, PublishedVectors) {
  const struct {
    std::string message;
    size_t repeat;
    const char* digest;
  } cases[] = {
      {"abc", 1, "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {"", 1, "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
       "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
      {"a", 1000000, "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
      {"0123456701234567012345670123456701234567012345670123456701234567", 10,
       "DEA356A2CDDD90C7A7ECEDC5EBB563934F460452"},
  };
  for (const auto& c : cases) {
    std::string all;
    for (size_t i = 0; i < c.repeat; ++i) all += c.message;
    EXPECT_EQ(Hex(Sha1::Of(all)), c.digest) << c.message;
    // Fed in pieces that straddle the 64-byte blocks.
    Sha1 sha;
    for (size_t at = 0; at < all.size(); at += 37)
      sha.Update(all.data() + at, std::min<size_t>(37, all.size() - at));
    EXPECT_EQ(Hex(sha.Finish()), c.digest) << c.message;
    // Finish starts over.
    sha.Update(all.data(), all.size());
    EXPECT_EQ(Hex(sha.Finish()), c.digest) << c.message;
  }
}

// Lengths around the padding boundaries, where the bit length moves into a block of its own (digests
// from Python's hashlib).
TEST(UtilitiesSha1, LengthsAroundThePaddingBoundary) {
  const struct {
    size_t length;
    const char* digest;
  } cases[] = {
      {55, "C1C8BBDC22796E28C0E15163D20899B65621D65A"},  {56, "C2DB330F6083854C99D4B5BFB6E8F29F201BE699"},
      {63, "03F09F5B158A7A8CDAD920BDDC29B81C18A551F5"},  {64, "0098BA824B5C16427BD7A1122A5A442A25EC644D"},
      {65, "11655326C708D70319BE2610E8A57D9A5B959D3B"},  {119, "EE971065AAA017E0632A8CA6C77BB3BF8B1DFC56"},
      {120, "F34C1488385346A55709BA056DDD08280DD4C6D6"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(Sha1::Of(std::string(c.length, 'a'))), c.digest) << c.length;
}

TEST(UtilitiesRc2, PublishedVectorsWithTheirEffectiveBits) {
  const struct {
    const char* key;
    unsigned effectiveBits;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"0000000000000000", 63, "0000000000000000", "EBB773F993278EFF"},
      {"FFFFFFFFFFFFFFFF", 64, "FFFFFFFFFFFFFFFF", "278B27E42E2F0D49"},
      {"3000000000000000", 64, "1000000000000001", "30649EDF9BE7D2C2"},
      {"88", 64, "0000000000000000", "61A8A244ADACCCF0"},
      {"88BCA90E90875A", 64, "0000000000000000", "6CCF4308974C267F"},
      {"88BCA90E90875A7F0F79C384627BAFB2", 64, "0000000000000000", "1A807D272BBE5DB1"},
      {"88BCA90E90875A7F0F79C384627BAFB2", 128, "0000000000000000", "2269552AB0F85CA6"},
      {"88BCA90E90875A7F0F79C384627BAFB216F80A6F85920584C42FCEB0BE255DAF1E", 129, "0000000000000000",
       "5B78D3A43DFFF1F1"},
  };
  for (const auto& c : cases) {
    const Rc2 rc2(HexToBytes(c.key), c.effectiveBits);
    EXPECT_EQ(Hex(rc2.Encrypt(BlockOf(c.plain))), c.cipher) << c.key << " " << c.effectiveBits;
    EXPECT_EQ(Hex(rc2.Decrypt(BlockOf(c.cipher))), c.plain) << c.key << " " << c.effectiveBits;
  }
}

TEST(UtilitiesRc2, CbcPadsEveryLengthToTheNextWholeBlock) {
  const Rc2 rc2(HexToBytes("0123456789ABCDEF0123456789ABCDEF"), 128);
  std::string plain;
  for (size_t n = 0; n <= 25; ++n) {
    const std::string cipher = Rc2CbcEncrypt(rc2, plain);
    EXPECT_EQ(cipher.size(), (n / 8 + 1) * 8) << n;
    const auto back = Rc2CbcDecrypt(rc2, cipher);
    ASSERT_TRUE(back.has_value()) << n;
    EXPECT_EQ(*back, plain);
    // The last block carries the padding: 8 - n % 8 bytes of that value.
    Rc2::Block last, before{};
    std::copy(cipher.end() - 8, cipher.end(), last.begin());
    if (cipher.size() > 8) std::copy(cipher.end() - 16, cipher.end() - 8, before.begin());
    Rc2::Block raw = rc2.Decrypt(last);
    const size_t pad = 8 - n % 8;
    for (size_t i = 8 - pad; i < 8; ++i) EXPECT_EQ(raw[i] ^ before[i], pad) << n;
    plain += static_cast<char>('A' + n);
  }
}

TEST(UtilitiesRc2, CbcChainsTheBlocksFromAZeroVector) {
  const Rc2 rc2(HexToBytes("88BCA90E90875A7F0F79C384627BAFB2"), 128);
  const std::string plain(16, '\0');
  const std::string cipher = Rc2CbcEncrypt(rc2, plain);
  // The first block of zeros under a zero vector is the block cipher's own output; the second block is
  // chained, so it differs although its plain bytes are the same.
  EXPECT_EQ(BytesToHex(cipher.substr(0, 8)), "2269552AB0F85CA6");
  EXPECT_NE(cipher.substr(8, 8), cipher.substr(0, 8));
  EXPECT_EQ(cipher.substr(0, 16), UnpaddedCbc(rc2, plain));
}

TEST(UtilitiesRc2, CbcDecryptRefusesWhatIsNoCipherText) {
  const Rc2 rc2(HexToBytes("00112233445566778899AABBCCDDEEFF"), 128);
  const struct {
    const char* why;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"not whole blocks", Rc2CbcEncrypt(rc2, "text").substr(0, 7)},
      {"one byte over", Rc2CbcEncrypt(rc2, "text") + "x"},
      {"padding byte 0", UnpaddedCbc(rc2, std::string("1234567\x00", 8))},
      {"padding byte 9", UnpaddedCbc(rc2, std::string("1234567\x09", 8))},
      {"padding byte 255", UnpaddedCbc(rc2, std::string("1234567\xFF", 8))},
      {"padding bytes that differ", UnpaddedCbc(rc2, std::string("12345\x02\x03\x03", 8))},
      {"padding bytes that differ, far",
       UnpaddedCbc(rc2, std::string("\x07\x08\x08\x08\x08\x08\x08\x08", 8))},
  };
  for (const auto& c : cases) EXPECT_FALSE(Rc2CbcDecrypt(rc2, c.bytes).has_value()) << c.why;

  // The padding may cover a whole block, and nothing is left of it.
  const auto whole = Rc2CbcDecrypt(rc2, UnpaddedCbc(rc2, "12345678" + std::string(8, '\x08')));
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(*whole, "12345678");
  const auto empty = Rc2CbcDecrypt(rc2, UnpaddedCbc(rc2, std::string(8, '\x08')));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");
}

TEST(UtilitiesPhraseCipher, KeysFollowTheProvidersRules) {
  // SHA-1 of "C09E1F8D2E7" as the Windows provider reported it: FCDE230621EDB27EE79418A88D0A4F2EBA1300C4.
  EXPECT_EQ(BytesToHex(PhraseKeyBytes("C09E1F8D2E7")), "FCDE230621EDB27EE79418A88D0A4F2E");
  EXPECT_EQ(BytesToHex(PhraseKeyBytes("C09E1F8D2E7", kBaseProviderKey)), "FCDE230621" + std::string(22, '0'));
  EXPECT_EQ(BytesToHex(PhraseKeyBytes("")), "DA39A3EE5E6B4B0D3255BFEF95601890");
}

TEST(UtilitiesPhraseCipher, CipherTextLengthAndForm) {
  const struct {
    size_t characters;
    size_t digits;
  } cases[] = {{0, 16}, {1, 16}, {6, 16}, {7, 32}, {14, 32}, {15, 48}, {100, 208}};
  for (const auto& c : cases) {
    const std::string cipher = EncryptWithPhrase("key", std::string(c.characters, 'z'), 0x5A);
    EXPECT_EQ(cipher.size(), c.digits) << c.characters;
    EXPECT_EQ(cipher.find_first_not_of("0123456789ABCDEF"), std::string::npos) << cipher;
  }
}

TEST(UtilitiesPhraseCipher, TheFirstByteComesBackAndChangesTheCipherText) {
  std::set<std::string> ciphers;
  for (int first = 0; first < 256; ++first) {
    const std::string cipher = EncryptWithPhrase("фраза", "один текст", static_cast<uint8_t>(first));
    ciphers.insert(cipher);
    const auto plain = DecipherWithPhrase("фраза", cipher);
    ASSERT_TRUE(plain.has_value()) << first;
    EXPECT_EQ(*plain, std::string(1, static_cast<char>(first)) + "один текст");
    EXPECT_EQ(DecryptWithPhrase("фраза", cipher), std::optional<std::string>("один текст"));
  }
  // CBC carries the first byte into every block.
  EXPECT_EQ(ciphers.size(), 256u);
}

TEST(UtilitiesPhraseCipher, FailuresGiveNothingOrTheDecodedBytes) {
  const std::string cipher = EncryptWithPhrase("right", "secret text", 7);
  const struct {
    const char* why;
    std::string phrase;
    std::string cipherText;
  } cases[] = {
      {"wrong phrase", "wrong", cipher},
      {"the empty phrase", "", cipher},
      {"not whole blocks", "right", cipher.substr(0, 30)},
      {"three bytes", "right", "414243"},
      {"no digits", "right", "Hello"},
      {"empty", "right", ""},
  };
  for (const auto& c : cases) {
    const auto text = DecryptWithPhrase(c.phrase, c.cipherText);
    // A wrong phrase fails the padding check but for the rare well-formed last block: never the text.
    EXPECT_NE(text, std::optional<std::string>("secret text")) << c.why;
    if (!text) {
      EXPECT_EQ(DecryptOrDecoded(c.phrase, c.cipherText), HexToBytes(c.cipherText)) << c.why;
    }
  }
  EXPECT_FALSE(DecryptWithPhrase("wrong", cipher).has_value());
  EXPECT_EQ(DecryptOrDecoded("right", "414243"), "ABC");
  EXPECT_EQ(DecryptOrDecoded("right", "C0C1C2"), "\xC0\xC1\xC2");
  EXPECT_EQ(DecryptOrDecoded("right", cipher), "secret text");
  // Lower-case digits read alike.
  std::string lower = cipher;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(DecryptOrDecoded("right", lower), "secret text");
}

// ---- The cipher texts of the Windows and the Linux build ----

// UTF-8 of the fixtures to code page 1251 through a table of the test's own, so that a wrong byte in the
// add-in's table shows here rather than cancelling out. Every character of the fixtures has a byte in 1251
// (U+0098 the byte of its number, as Windows gives it).
constexpr char16_t kUpperHalf1251[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};  // C0..FF: U+0410..U+044F in order

std::string To1251(const std::string& utf8) {
  std::string bytes;
  for (size_t at = 0; at < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[at]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length && at + i < utf8.size(); ++i) c = c << 6 | (utf8[at + i] & 0x3F);
    at += length;
    if (c < 0x80) {
      bytes += static_cast<char>(c);
    } else if (c >= 0x410 && c <= 0x44F) {
      bytes += static_cast<char>(0xC0 + (c - 0x410));
    } else {
      const char16_t* end = kUpperHalf1251 + 64;
      const char16_t* found = std::find(kUpperHalf1251, end, c);
      EXPECT_NE(found, end) << "U+" << std::hex << static_cast<uint32_t>(c) << " has no byte in 1251";
      if (found != end) bytes += static_cast<char>(0x80 + (found - kUpperHalf1251));
    }
  }
  return bytes;
}

TEST(UtilitiesPhraseCipherWindows, CodePageOfTheAddInAgreesWithTheTestsOwn) {
  // Every character that has a byte, both ways; the fixtures' conversion below relies on the same table.
  for (int byte = 0x01; byte <= 0xFF; ++byte) {
    const char32_t c = byte < 0x80 ? byte : byte < 0xC0 ? kUpperHalf1251[byte - 0x80] : 0x410 + (byte - 0xC0);
    const std::string one(1, static_cast<char>(byte));
    EXPECT_EQ(WideTo1251(std::wstring(1, static_cast<wchar_t>(c))), one) << std::hex << byte;
    EXPECT_EQ(WideFrom1251(one), std::wstring(1, static_cast<wchar_t>(c))) << std::hex << byte;
  }
}

struct TableCase {
  std::string phrase, text, cipher;  // phrase and text as code page 1251 bytes
};

std::vector<TableCase> TableCases(const char* table) {
  std::string path = __FILE__;  // <root>/tests/portable/UtilitiesCipher_test.cpp
  path = path.substr(0, path.rfind("/portable/")) + "/fixtures/" + table;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::vector<TableCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
    EXPECT_NE(tab2, std::string::npos) << line;
    if (tab2 == std::string::npos) continue;
    cases.push_back({To1251(line.substr(0, tab1)), To1251(line.substr(tab1 + 1, tab2 - tab1 - 1)),
                     line.substr(tab2 + 1)});
  }
  return cases;
}

// The Windows build's table (made under Wine) and the Linux build's, each every phrase with every text
// of scripts/cipher-fixture.py: the same cipher either way.
std::vector<TableCase> BothTables() {
  std::vector<TableCase> cases = TableCases("cipher-windows.tsv");
  EXPECT_EQ(cases.size(), 40u);
  const std::vector<TableCase> linuxCases = TableCases("cipher-linux.tsv");
  EXPECT_EQ(linuxCases.size(), 40u);
  cases.insert(cases.end(), linuxCases.begin(), linuxCases.end());
  return cases;
}

TEST(UtilitiesPhraseCipherWindows, DeciphersTheWindowsCipherTexts) {
  for (const auto& c : BothTables()) {
    EXPECT_EQ(DecryptWithPhrase(c.phrase, c.cipher), std::optional<std::string>(c.text)) << c.cipher;
    EXPECT_EQ(DecryptOrDecoded(c.phrase, c.cipher), c.text) << c.cipher;
    // Not under the base provider's 40-bit key.
    EXPECT_NE(DecryptWithPhrase(c.phrase, c.cipher, kBaseProviderKey), std::optional<std::string>(c.text));
  }
}

TEST(UtilitiesPhraseCipherWindows, EnciphersToTheSameBytesWithTheSameFirstByte) {
  for (const auto& c : BothTables()) {
    const auto plain = DecipherWithPhrase(c.phrase, c.cipher);
    ASSERT_TRUE(plain.has_value() && !plain->empty()) << c.cipher;
    const auto first = static_cast<uint8_t>((*plain)[0]);
    EXPECT_EQ(EncryptWithPhrase(c.phrase, c.text, first), c.cipher) << int{first};
    // Any other first byte gives other bytes.
    EXPECT_NE(EncryptWithPhrase(c.phrase, c.text, static_cast<uint8_t>(first ^ 1)), c.cipher);
  }
}

}  // namespace
