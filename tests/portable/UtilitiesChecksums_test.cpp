#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "utilities/portable/Crc32.h"
#include "utilities/portable/Md5.h"

namespace {

std::vector<unsigned char> Noise(size_t size, uint32_t seed) {
  std::vector<unsigned char> bytes(size);
  for (auto& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<unsigned char>(seed >> 24);
  }
  return bytes;
}

uint32_t Crc32Of(const std::string& s) { return Crc32(s.data(), s.size()); }

std::string Md5Of(const std::string& s) {
  Md5 md5;
  md5.Update(s.data(), s.size());
  return Md5Text(md5.Finish());
}

TEST(UtilitiesCrc32, TableHasTheReflectedPolynomialEntries) {
  const auto& t = Crc32Table();
  EXPECT_EQ(t[0], 0u);
  EXPECT_EQ(t[1], 0x77073096u);
  EXPECT_EQ(t[128], 0xEDB88320u);
  EXPECT_EQ(t[255], 0x2D02EF8Du);
}

TEST(UtilitiesCrc32, CheckValues) {
  const struct {
    std::string text;
    uint32_t crc;
  } cases[] = {
      {"", 0x00000000u},          {"a", 0xE8B7BE43u},
      {"123456789", 0xCBF43926u}, {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
      {"line 157", 0x0073B29Cu},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Crc32Of(c.text), c.crc) << c.text;
    EXPECT_EQ(Crc32Update(kCrc32Start, c.text.data(), c.text.size()) ^ kCrc32Start, c.crc) << c.text;
  }
}

// Lengths reach past every loop of the sixteen-byte and the folding updates, at every alignment.
TEST(UtilitiesCrc32, FasterUpdatesEqualTheByteUpdate) {
  const auto data = Noise(1200, 7);
  for (size_t offset = 0; offset < 16; ++offset) {
    for (size_t length = 0; offset + length <= data.size(); ++length) {
      const uint32_t start = 0x12345678u + static_cast<uint32_t>(length);
      const uint32_t expected = Crc32Update(start, data.data() + offset, length);
      ASSERT_EQ(Crc32UpdateSliced(start, data.data() + offset, length), expected)
          << "offset " << offset << " length " << length;
      ASSERT_EQ(Crc32UpdateFast(start, data.data() + offset, length), expected)
          << "offset " << offset << " length " << length;
    }
  }
  const auto big = Noise(1 << 20, 3);
  EXPECT_EQ(Crc32UpdateFast(kCrc32Start, big.data(), big.size()),
            Crc32Update(kCrc32Start, big.data(), big.size()));
}

// Every way this processor can take gives the byte update's register, at lengths past each of its loops
// (256-, 64- and 16-byte steps and the bytes left) and at offsets that split its wide loads anywhere.
TEST(UtilitiesCrc32, EveryWayThisProcessorHasGivesTheByteUpdatesRegister) {
  const Crc32Way ways[] = {Crc32Way::kTables, Crc32Way::kCarrylessMultiply, Crc32Way::kWideCarrylessMultiply};
  std::vector<Crc32Way> available;
  for (const Crc32Way way : ways) {
    if (Crc32WayAvailable(way)) available.push_back(way);
  }
  ASSERT_FALSE(available.empty());
  EXPECT_EQ(available.front(), Crc32Way::kTables);
  EXPECT_EQ(FastestCrc32Way(), available.back());
  ::testing::Test::RecordProperty("crc32_ways", static_cast<int>(available.size()));
  const auto data = Noise(2200, 5);
  for (const size_t offset : {0u, 1u, 3u, 8u, 15u, 16u, 33u, 63u}) {
    for (size_t length = 0; offset + length <= data.size(); ++length) {
      const uint32_t start = 0x9E3779B9u * static_cast<uint32_t>(length + 1);
      const uint32_t expected = Crc32Update(start, data.data() + offset, length);
      for (const Crc32Way way : available) {
        ASSERT_EQ(Crc32UpdateBy(way, start, data.data() + offset, length), expected)
            << "way " << static_cast<int>(way) << " offset " << offset << " length " << length;
      }
    }
  }
  const auto big = Noise(3 << 20, 9);
  const uint32_t whole = Crc32Update(kCrc32Start, big.data(), big.size());
  for (const Crc32Way way : available) {
    EXPECT_EQ(Crc32UpdateBy(way, kCrc32Start, big.data(), big.size()), whole) << static_cast<int>(way);
    EXPECT_EQ(Crc32UpdateBy(way, 0xABCDu, nullptr, 4096), 0xABCDu) << static_cast<int>(way);
  }
}

TEST(UtilitiesCrc32, ZeroBytesAdvanceTheRegisterAsTheByteUpdateDoes) {
  const std::vector<unsigned char> zeros(70000, 0);
  for (const uint32_t reg : {0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0xDEADBEEFu}) {
    for (const size_t count : {0u, 1u, 2u, 3u, 4u, 7u, 8u, 255u, 256u, 4097u, 65536u, 69999u}) {
      EXPECT_EQ(Crc32UpdateZeros(reg, count), Crc32Update(reg, zeros.data(), count))
          << std::hex << reg << std::dec << " " << count;
    }
  }
  // Counts past what a buffer could hold, by their sums.
  const uint64_t big = (uint64_t{1} << 40) + 12345;
  EXPECT_EQ(Crc32UpdateZeros(Crc32UpdateZeros(0xDEADBEEFu, big), 69999),
            Crc32Update(Crc32UpdateZeros(0xDEADBEEFu, big), zeros.data(), 69999));
  EXPECT_EQ(Crc32UpdateZeros(Crc32UpdateZeros(0x12345678u, big), big), Crc32UpdateZeros(0x12345678u, 2 * big));
}

// The register over A then B is the one over A advanced by B's length, XOR the one over B from 0: the
// parts of a file taken apart give the checksum of the whole.
TEST(UtilitiesCrc32, PartsTakenApartCombineToTheWhole) {
  const auto data = Noise(300000, 13);
  const uint32_t whole = Crc32Update(kCrc32Start, data.data(), data.size());
  for (const size_t cut : {0u, 1u, 15u, 65536u, 150000u, 299999u, 300000u}) {
    const uint32_t first = Crc32UpdateFast(kCrc32Start, data.data(), cut);
    const uint32_t second = Crc32UpdateFast(0, data.data() + cut, data.size() - cut);
    EXPECT_EQ(Crc32UpdateZeros(first, data.size() - cut) ^ second, whole) << cut;
  }
}

TEST(UtilitiesCrc32, PiecesGiveTheChecksumOfTheWhole) {
  const auto data = Noise(65537, 11);
  const uint32_t whole = Crc32(data.data(), data.size());
  for (const size_t piece : {1u, 7u, 4096u, 65536u}) {
    uint32_t crc = kCrc32Start;
    for (size_t at = 0; at < data.size(); at += piece) {
      crc = Crc32UpdateFast(crc, data.data() + at, std::min(piece, data.size() - at));
    }
    EXPECT_EQ(crc ^ kCrc32Start, whole) << "piece " << piece;
  }
}

TEST(UtilitiesCrc32, NullBufferOrZeroLengthLeavesTheRegister) {
  const char byte = 'x';
  for (const uint32_t reg : {0u, 0xFFFFFFFFu, 0xDEADBEEFu}) {
    EXPECT_EQ(Crc32Update(reg, nullptr, 100), reg);
    EXPECT_EQ(Crc32UpdateSliced(reg, nullptr, 100), reg);
    EXPECT_EQ(Crc32UpdateFast(reg, nullptr, 1000), reg);
    EXPECT_EQ(Crc32Update(reg, &byte, 0), reg);
    EXPECT_EQ(Crc32UpdateSliced(reg, &byte, 0), reg);
    EXPECT_EQ(Crc32UpdateFast(reg, &byte, 0), reg);
  }
}

TEST(UtilitiesCrc32, TextIsEightUpperCaseDigits) {
  EXPECT_EQ(Crc32Text(0), "00000000");
  EXPECT_EQ(Crc32Text(0x0073B29Cu), "0073B29C");
  EXPECT_EQ(Crc32Text(0xCBF43926u), "CBF43926");
  EXPECT_EQ(Crc32Text(0xFFFFFFFFu), "FFFFFFFF");
}

TEST(UtilitiesMd5, Rfc1321TestSuite) {
  const struct {
    std::string text;
    const char* md5;
  } cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
      {"line 157", "5B4F742B0805F32BE600990FE046B370"},
  };
  for (const auto& c : cases) EXPECT_EQ(Md5Of(c.text), c.md5) << c.text;
}

// Lengths around the 56-byte padding limit and the 64-byte block.
TEST(UtilitiesMd5, PaddingBoundaries) {
  const struct {
    size_t length;
    const char* md5;
  } cases[] = {
      {55, "EF1772B6DFF9A122358552954AD0DF65"},  {56, "3B0C8AC703F828B04C6C197006D17218"},
      {57, "652B906D60AF96844EBD21B674F35E93"},  {63, "B06521F39153D618550606BE297466D5"},
      {64, "014842D480B571495A4A0363793F7367"},  {65, "C743A45E0D2E6A95CB859ADAE0248435"},
      {119, "8A7BD0732ED6A28CE75F6DABC90E1613"}, {120, "5F61C0CCAD4CAC44C75FF505E1F1E537"},
      {128, "E510683B3F5FFE4093D021808BC6FF70"},
  };
  for (const auto& c : cases) EXPECT_EQ(Md5Of(std::string(c.length, 'a')), c.md5) << c.length;
}

TEST(UtilitiesMd5, StreamedInPiecesOfAnySize) {
  const std::string million(1000000, 'a');
  for (const size_t piece : {1u, 3u, 63u, 64u, 65u, 65536u, 1000000u}) {
    Md5 md5;
    for (size_t at = 0; at < million.size(); at += piece) {
      md5.Update(million.data() + at, std::min(piece, million.size() - at));
    }
    EXPECT_EQ(Md5Text(md5.Finish()), "7707D6AE4E027C70EEA2A935C2296F21") << "piece " << piece;
  }
}

TEST(UtilitiesMd5, FinishStartsOver) {
  Md5 md5;
  md5.Update("abc", 3);
  md5.Finish();
  md5.Update(nullptr, 5);
  EXPECT_EQ(Md5Text(md5.Finish()), "D41D8CD98F00B204E9800998ECF8427E");
}

}  // namespace
