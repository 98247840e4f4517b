#include "network/portable/UdpMessages.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

TEST(UdpText, TrimRemovesCodesUpTo32AtBothEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"  hello \r\n", "hello"},
      {"", ""},
      {" \t\r\n ", ""},
      {"\x01\x1F"
       "a b\x20",
       "a b"},
      {"\0\0x\0"s, "x"},
      {"\x7F!\x7F", "\x7F!\x7F"},
      // Windows-1251 letters and the no-break space 0xA0 are above 32 as unsigned bytes.
      {" \xCF\xF0\xE8\xE2\xE5\xF2 ", "\xCF\xF0\xE8\xE2\xE5\xF2"},
      {"\xA0x\xA0", "\xA0x\xA0"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(udp::TrimText(in), out) << '"' << in << '"';
    EXPECT_EQ(udp::IsBlank(in), out.empty()) << '"' << in << '"';
  }
}

TEST(UdpText, DatagramBecomesEventText) {
  const std::pair<std::string, std::string> cases[] = {
      {"  hello \r\n", "hello"},
      {"", ""},
      {"   ", ""},
      {"ab\0cd"s, "ab"},
      // Trimming comes first, so a NUL at an end goes with the blanks.
      {"\0abc"s, "abc"},
      {"  hi \0 there "s, "hi "},
      {"a\0"s, "a"},
      {std::string(8192, 'x'), std::string(8192, 'x')},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(udp::DatagramEventText(in.data(), in.size()), out);
    const std::string_view view = udp::DatagramEventView(in.data(), in.size());
    EXPECT_EQ(view, out);
    if (!view.empty()) {
      EXPECT_GE(view.data(), in.data());
      EXPECT_LE(view.data() + view.size(), in.data() + in.size());
    }
  }
  EXPECT_EQ(udp::DatagramEventText(nullptr, 0), "");
  EXPECT_EQ(udp::DatagramEventView(nullptr, 0), "");
}

// A queued text is counted at what it holds: a datagram cut short keeps none of the rest of its bytes.
TEST(UdpText, EventTextHoldsOnlyItsOwnBytes) {
  for (const std::string& datagram :
       {"A\0"s + std::string(8190, 'a'), "  b" + std::string(8189, ' '), "c\0"s + std::string(100, 'd')}) {
    EXPECT_LE(udp::DatagramEventText(datagram.data(), datagram.size()).capacity(), 15u);
  }
}

TEST(UdpText, EventBatchGivesBackEachTextInOrder) {
  const std::vector<std::string> texts = {"", "hello", "", std::string(8192, 'x'), "a\xD0\x9F", ""};
  udp::EventBatch batch;
  EXPECT_TRUE(batch.Empty());
  for (int round = 0; round < 2; ++round) {
    for (const std::string& text : texts) batch.Add(text);
    ASSERT_EQ(batch.Count(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(batch.Text(i), texts[i]) << i;
    // What it holds covers every byte given to it; a cleared batch keeps its room for the next round.
    EXPECT_GE(batch.HeldBytes(), 8192u + 5 + 3 + texts.size() * sizeof(uint32_t));
    const size_t held = batch.HeldBytes();
    batch.Clear();
    EXPECT_TRUE(batch.Empty());
    EXPECT_EQ(batch.HeldBytes(), held);
  }
}

// A block of reads taken whole: its datagrams' texts are their event views, read where they lie, the block
// the batch took before comes back in exchange (none the first time), its bytes count as held, and a
// cleared batch copies again.
TEST(UdpText, EventBatchTakesABlockOfReadsWhole) {
  constexpr size_t kSize = 3 * 8192;
  const std::string first = "  first\0rest"s, second = "second\t\r\n";
  auto fill = [&](char* block) {
    std::memcpy(block, first.data(), first.size());
    std::memcpy(block + 8192, second.data(), second.size());
  };
  auto at = [](size_t begin, size_t size) {
    return udp::EventBatch::Span(static_cast<uint32_t>(begin), static_cast<uint32_t>(begin + size));
  };
  const std::vector<udp::EventBatch::Span> datagrams = {at(0, first.size()), at(8192, second.size()),
                                                        at(2 * 8192, 0)};
  udp::EventBatch batch;
  batch.Add("copied");
  auto block = std::make_unique<char[]>(kSize);
  fill(block.get());
  const char* const firstBlock = block.get();
  batch.Adopt(block, kSize, datagrams);
  EXPECT_EQ(block, nullptr);
  ASSERT_EQ(batch.Count(), 3u);
  EXPECT_EQ(batch.Text(0), "first");
  EXPECT_EQ(batch.Text(1), "second");
  EXPECT_EQ(batch.Text(2), "");
  EXPECT_EQ(batch.Text(0).data(), firstBlock + 2);  // not copied
  EXPECT_GE(batch.HeldBytes(), kSize);

  auto another = std::make_unique<char[]>(kSize);
  fill(another.get());
  batch.Clear();
  batch.Adopt(another, kSize, {datagrams[1]});
  EXPECT_EQ(another.get(), firstBlock);  // the block taken before, for the reads to fill again
  EXPECT_EQ(batch.Text(0), "second");

  batch.Clear();
  batch.Add("  again  ");  // copied texts are given as they are
  ASSERT_EQ(batch.Count(), 1u);
  EXPECT_EQ(batch.Text(0), "  again  ");
  EXPECT_GE(batch.HeldBytes(), kSize);  // the block stays with the batch for its next taking
}

TEST(UdpDestination, LocalhostInAnyCase) {
  const std::pair<const char*, bool> cases[] = {
      {"LOCALHOST", true},   {"localhost", true},   {"LocalHost", true}, {"lOcAlHoSt", true},
      {"localhost.", false}, {" localhost", false}, {"localhos", false}, {"127.0.0.1", false},
      {"", false},           {"localhost ", false},
  };
  for (const auto& [host, expected] : cases) {
    EXPECT_EQ(udp::IsLocalhostName(host), expected) << '"' << host << '"';
  }
}

TEST(UdpDestination, StrictDottedAddresses) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t value;  // first part in the lowest byte
  };
  const Case cases[] = {
      {"127.0.0.1", true, 0x0100007F},
      {"255.255.255.255", true, 0xFFFFFFFF},
      {"0.0.0.0", true, 0},
      {"10.20.30.40", true, 0x281E140A},
      {"256.0.0.1", false, 0},
      {"1.2.3", false, 0},
      {"1.2.3.4.5", false, 0},
      {"1.2.3.", false, 0},
      {".1.2.3", false, 0},
      {"1..2.3", false, 0},
      {"01.2.3.4", false, 0},
      {"1.2.3.4 ", false, 0},
      {" 1.2.3.4", false, 0},
      {"1.2.3.1000", false, 0},
      {"0x7f.0.0.1", false, 0},
      {"host", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t value = 0xA5A5A5A5;
    EXPECT_EQ(udp::ParseDottedAddress(c.text, value), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : 0xA5A5A5A5) << c.text;
  }
}

// The letters of Windows-1251 above 127 that Russian uses: А..я, Ё and ё.
bool IsRussianLetter1251(unsigned char c) { return c >= 0xC0 || c == 0xA8 || c == 0xB8; }

TEST(CentralBase, ServerHostNamesAreComputerNamesOrAddresses) {
  const std::pair<const char*, bool> cases[] = {
      {"server", true},
      {"SRV-01", true},
      {"srv_1", true},
      {"srv-01.corp.local", true},
      {"127.0.0.1", true},
      {"10.0.0.255", true},
      {"\xD1\xC5\xD0\xC2\xC5\xD0", true},                 // СЕРВЕР
      {"\xF6\xE5\xED\xF2\xF0-1.\xEA\xEE\xF0\xEF", true},  // центр-1.корп
      {"\xA8\xEB\xEA\xE0", true},                         // Ёлка
      {"a", true},
      // The device namespace, the current and the parent directory, dots at the ends or doubled.
      {".", false},
      {"..", false},
      {".srv", false},
      {"srv.", false},
      {"a..b", false},
      {"...", false},
      // A web share over HTTPS, and what the command interpreter running the batch file would expand.
      {"name@SSL@443", false},
      {"srv@8080", false},
      {"a&b", false},
      {"a^b", false},
      {"%COMPUTERNAME%", false},
      {"srv!x", false},
      {"srv$", false},
      {"srv~1", false},
      {"srv,x", false},
      {"srv;x", false},
      {"srv'x", false},
      {"srv(1)", false},
      {"srv+x", false},
      {"srv=x", false},
      {"srv#x", false},
      // Separators, wildcards, blanks and control characters.
      {"", false},
      {" ", false},
      {"srv ", false},
      {"a b", false},
      {"srv\\share", false},
      {"srv/x", false},
      {"a:b", false},
      {"\\\\evil", false},
      {"*", false},
      {"srv?", false},
      {"\"q\"", false},
      {"<a>", false},
      {"a|b", false},
      {"srv\n", false},
      {"srv\t", false},
      {"srv\x7F", false},
      // Code page characters that are not letters: no-break space, guillemets, the numero sign.
      {"srv\xA0", false},
      {"\xAB\xD1\xC5\xD0\xC2\xC5\xD0\xBB", false},
      {"\xB9"
       "1",
       false},
  };
  for (const auto& [host, ok] : cases) {
    EXPECT_EQ(udp::IsServerHostName(host, &IsRussianLetter1251), ok) << '"' << host << '"';
  }
  // Without a way to tell the code page's letters, none of its characters is taken.
  EXPECT_FALSE(udp::IsServerHostName("\xD1\xC5\xD0\xC2\xC5\xD0", nullptr));
  EXPECT_TRUE(udp::IsServerHostName("srv-01.corp", nullptr));
}

TEST(CentralBase, BatchPathOnTheServersShare) {
  const std::pair<const char*, const char*> good[] = {
      {"server", "\\\\server\\BASE\\StartBaseRemote.bat"},
      {"127.0.0.1", "\\\\127.0.0.1\\BASE\\StartBaseRemote.bat"},
      {"srv-01.corp.local", "\\\\srv-01.corp.local\\BASE\\StartBaseRemote.bat"},
      {"\xD1\xC5\xD0\xC2\xC5\xD0", "\\\\\xD1\xC5\xD0\xC2\xC5\xD0\\BASE\\StartBaseRemote.bat"},
  };
  for (const auto& [host, expected] : good) {
    std::string path;
    EXPECT_TRUE(udp::CentralBaseBatchPath(host, &IsRussianLetter1251, path)) << host;
    EXPECT_EQ(path, expected);
  }
  const char* refused[] = {"",   " ",    "srv ",  "a b", "srv\\share", "srv/x", "a:b",          "\\\\evil",
                           "*",  "srv?", "\"q\"", "<a>", "a|b",        "srv\n", "srv\t",        ".",
                           "..", "a..b", "srv.",  ".s",  "a&b",        "a^b",   "name@SSL@443", "%x%"};
  for (const char* host : refused) {
    std::string path = "untouched";
    EXPECT_FALSE(udp::CentralBaseBatchPath(host, &IsRussianLetter1251, path)) << '"' << host << '"';
    EXPECT_EQ(path, "untouched");
  }
}

TEST(CentralBase, StopDatagramIsTheWindows1251Text) {
  const std::string utf8 = "ЗАКРЫТЬ_ЦЕНТРАЛЬНУЮ";
  iconv_t cd = iconv_open("CP1251", "UTF-8");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string in = utf8;
  std::string out(64, '\0');
  char* inPtr = in.data();
  char* outPtr = out.data();
  size_t inLeft = in.size();
  size_t outLeft = out.size();
  ASSERT_NE(iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft), static_cast<size_t>(-1));
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  EXPECT_EQ(out.size(), 19u);
  EXPECT_EQ(std::string(udp::kStopDatagram), out);
}

}  // namespace
