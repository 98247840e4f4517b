#include <gtest/gtest.h>

#include <string>

#include "utilities/portable/HexCodec.h"

namespace {

TEST(UtilitiesHex, BytesToHexIsUpperCaseTwoDigitsPerByte) {
  const struct {
    std::string bytes;
    const char* hex;
  } cases[] = {
      {"", ""},
      {"ABC", "414243"},
      {std::string("\x00\x09\x0A\xFF", 4), "00090AFF"},
      {"\xC0\xDF\xE0", "C0DFE0"},
  };
  for (const auto& c : cases) EXPECT_EQ(BytesToHex(c.bytes), c.hex);
}

TEST(UtilitiesHex, HexToBytesReadsPairs) {
  const struct {
    const char* hex;
    std::string bytes;
  } cases[] = {
      {"", ""},
      {"414243", "ABC"},
      {"c0dfE0", "\xC0\xDF\xE0"},  // either case
      {"4142434", "ABC"},          // odd last character ignored
      {"Hello", "  "},             // pairs that are not hex digits become spaces
      {"41zz42", "A B"},
      {"4 41", " A"},                  // a blank is not a digit
      {"0000", std::string(2, '\0')},  // zero bytes are kept
  };
  for (const auto& c : cases) EXPECT_EQ(HexToBytes(c.hex), c.bytes) << c.hex;
}

TEST(UtilitiesHex, RoundTripOfEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string hex = BytesToHex(all);
  ASSERT_EQ(hex.size(), 512u);
  EXPECT_EQ(HexToBytes(hex), all);
}

}  // namespace
