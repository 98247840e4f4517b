// EncryptString and DecryptString through the host.
#include <gtest/gtest.h>

#include <cwctype>
#include <set>
#include <string>

#include "host/lib/EmulatedHost.h"
#include "tests/support/TestSupport.h"

using host::A;

namespace {

bool IsUpperHex(const std::wstring& text) {
  return text.find_first_not_of(L"0123456789ABCDEF") == std::wstring::npos;
}

class UtilitiesCipher : public ::testing::Test {
 protected:
  std::wstring Encrypt(const std::wstring& text, const std::wstring& key) {
    return TextOf(host_.Call(L"EncryptString", {A(text), A(key)}));
  }
  std::wstring Decrypt(const std::wstring& cipher, const std::wstring& key) {
    return TextOf(host_.Call(L"DecryptString", {A(cipher), A(key)}));
  }
  static std::wstring TextOf(const host::Result& r) {
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.tag, v8abi::VTYPE_PWSTR) << host::Utf8(r.Describe());
    return r.text;
  }

  host::EmulatedHost host_;
};

TEST_F(UtilitiesCipher, CipherTextLengthFollowsTheBlockSize) {
  const struct {
    size_t characters;
    size_t digits;
  } cases[] = {{0, 16}, {1, 16}, {6, 16}, {7, 32}, {14, 32}, {15, 48}, {100, 208}};
  for (const auto& c : cases) {
    const std::wstring text(c.characters, L'z');
    const std::wstring cipher = Encrypt(text, L"key");
    EXPECT_EQ(cipher.size(), c.digits) << c.characters;
    EXPECT_TRUE(IsUpperHex(cipher)) << host::Utf8(cipher);
    EXPECT_EQ(Decrypt(cipher, L"key"), text);
  }
}

TEST_F(UtilitiesCipher, RoundTripsUnderBothNames) {
  const std::wstring texts[] = {L"", L"Hello, world", L"Привет, мир! Ёлка ёжик", L"a\tb\r\nc", L"  padded  "};
  const std::wstring keys[] = {L"C09E1F8D2E7", L"ключ", L""};
  for (const std::wstring& text : texts) {
    for (const std::wstring& key : keys) {
      const std::wstring cipher = TextOf(host_.Call(L"ШифроватьСтроку", {A(text), A(key)}));
      EXPECT_EQ(TextOf(host_.Call(L"ДешифроватьСтроку", {A(cipher), A(key)})), text) << host::Utf8(text);
      EXPECT_EQ(Decrypt(cipher, key), text);
    }
  }
}

TEST_F(UtilitiesCipher, RandomFirstByteMakesEncryptionsDiffer) {
  std::set<std::wstring> ciphers;
  for (int i = 0; i < 20; ++i) {
    const std::wstring cipher = Encrypt(L"same text", L"key");
    EXPECT_EQ(Decrypt(cipher, L"key"), L"same text");
    ciphers.insert(cipher);
  }
  // Twenty random bytes all alike would happen once in 256^19 runs.
  EXPECT_GT(ciphers.size(), 1u);
}

TEST_F(UtilitiesCipher, LowerCaseCipherTextDeciphers) {
  std::wstring cipher = Encrypt(L"Текст", L"key");
  for (wchar_t& c : cipher) c = static_cast<wchar_t>(towlower(c));
  EXPECT_EQ(Decrypt(cipher, L"key"), L"Текст");
}

TEST_F(UtilitiesCipher, TextsThatAreNoWholeCipherComeBackDecoded) {
  const struct {
    const wchar_t* cipher;
    const wchar_t* text;
  } cases[] = {
      {L"414243", L"ABC"},  // three bytes, not a whole block
      {L"Hello", L"  "},    // two pairs that are not digits; the odd last character dropped
      {L"", L""},          {L"C0C1C2", L"АБВ"},  // decoded bytes are text in code page 1251
      {L"98", L"\x98"},  // the byte that 1251 leaves unassigned: the control character of its number
  };
  for (const auto& c : cases) EXPECT_EQ(Decrypt(c.cipher, L"key"), c.text) << host::Utf8(c.cipher);
}

TEST_F(UtilitiesCipher, TheWrongKeyDoesNotGiveTheText) {
  const std::wstring cipher = Encrypt(L"secret text", L"right");
  EXPECT_NE(Decrypt(cipher, L"wrong"), L"secret text");
  EXPECT_NE(Decrypt(cipher, L""), L"secret text");
}

// As Windows converts to code page 1251 on both systems: some letters become their look-alikes, others
// "?", one beyond the basic plane (two UTF-16 units) "??".
TEST_F(UtilitiesCipher, CharactersOutsideTheCodePageBecomeTheDefaultCharacter) {
  const struct {
    const wchar_t* text;
    const wchar_t* back;
  } cases[] = {
      {L"a\u4E2Db", L"a?b"},
      {L"\x98", L"\x98"},                      // unassigned in 1251, yet it has the byte of its number
      {L"\u00E9\u00C0\u00FC\u00F1", L"eAun"},  // look-alikes
      {L"\u2192\uFF21\u2554", L">A\u0433"},    // an arrow, a full-width letter, a box corner (г!)
      {L"a\U0001F600b", L"a??b"},
  };
  for (const auto& c : cases) {
    const std::wstring cipher = Encrypt(c.text, L"key");
    EXPECT_EQ(Decrypt(cipher, L"key"), c.back) << host::Utf8(c.text);
  }
}

TEST_F(UtilitiesCipher, LeavingOutTheKeyPhraseUsesTheDeliveredDefault) {
  const std::wstring implicitCipher = TextOf(host_.Call(L"EncryptString", {A(L"по умолчанию")}));
  EXPECT_EQ(Decrypt(implicitCipher, L"C09E1F8D2E7"), L"по умолчанию");
  const std::wstring explicitCipher = Encrypt(L"по умолчанию", L"C09E1F8D2E7");
  EXPECT_EQ(TextOf(host_.Call(L"DecryptString", {A(explicitCipher)})), L"по умолчанию");
  // The empty key phrase is a key of its own, not the default.
  EXPECT_NE(Decrypt(implicitCipher, L""), L"по умолчанию");
}

// The setting: a registry value on Windows, a line of the settings file on Linux.
TEST(UtilitiesCipherSetting, AKeyPhraseInTheSettingsBecomesTheDefault) {
  testing_support::ScopedSetting setting(L"DefaultKeyPhrase", L"другой ключ");
  host::EmulatedHost host;
  const host::Result cipher = host.Call(L"EncryptString", {A(L"text")});
  EXPECT_EQ(host.Call(L"DecryptString", {A(cipher.text), A(L"другой ключ")}).text, L"text");
  EXPECT_NE(host.Call(L"DecryptString", {A(cipher.text), A(L"C09E1F8D2E7")}).text, L"text");
}

}  // namespace
