#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "network/portable/Ber.h"
#include "tests/portable/LdapTestSupport.h"

namespace {

using ldap_test::Bytes;
using ldap_test::Hex;

TEST(LdapBer, IntegersInShortestTwosComplement) {
  struct Case {
    int64_t value;
    const char* hex;
  };
  const Case cases[] = {
      {0, "02 01 00"},
      {1, "02 01 01"},
      {127, "02 01 7f"},
      {128, "02 02 00 80"},
      {255, "02 02 00 ff"},
      {256, "02 02 01 00"},
      {-1, "02 01 ff"},
      {-128, "02 01 80"},
      {-129, "02 02 ff 7f"},
      {2147483647, "02 04 7f ff ff ff"},
      {-2147483648LL, "02 04 80 00 00 00"},
      {INT64_MIN, "02 08 80 00 00 00 00 00 00 00"},
  };
  for (const Case& c : cases) {
    ber::Writer w;
    w.Integer(c.value);
    EXPECT_EQ(Hex(w.Bytes()), c.hex) << c.value;
    ber::Reader r(w.Bytes().data(), w.Bytes().size());
    int64_t back = 0;
    ASSERT_TRUE(r.ReadInteger(ber::kInteger, back)) << c.value;
    EXPECT_EQ(back, c.value);
    EXPECT_TRUE(r.AtEnd());
  }
}

TEST(LdapBer, LengthsInShortAndLongForm) {
  struct Case {
    size_t content;
    const char* header;
  };
  const Case cases[] = {{0, "04 00"},      {127, "04 7f"},       {128, "04 81 80"},
                        {255, "04 81 ff"}, {256, "04 82 01 00"}, {70000, "04 83 01 11 70"}};
  for (const Case& c : cases) {
    ber::Writer w;
    w.OctetString(std::string(c.content, 'x'));
    const std::string hex = Hex(w.Bytes());
    EXPECT_EQ(hex.substr(0, std::string(c.header).size()), c.header) << c.content;
    ber::Reader r(w.Bytes().data(), w.Bytes().size());
    std::string back;
    ASSERT_TRUE(r.ReadOctetString(ber::kOctetString, back));
    EXPECT_EQ(back.size(), c.content);
  }
}

TEST(LdapBer, NestedElementsGetTheirLengthsPatched) {
  ber::Writer w;
  const size_t outer = w.Begin(ber::kSequence);
  w.Boolean(true);
  const size_t inner = w.Begin(ber::kSet);
  w.OctetString(std::string(200, 'v'));  // pushes the inner length, and so the outer, to long form
  w.End(inner);
  w.Null();
  w.End(outer);
  const Bytes& bytes = w.Bytes();
  EXPECT_EQ(Hex(Bytes(bytes.begin(), bytes.begin() + 11)), "30 81 d3 01 01 ff 31 81 cb 04 81");

  ber::Reader top(bytes.data(), bytes.size());
  ber::Reader seq;
  ber::Reader set;
  bool flag = false;
  std::string value;
  ber::Element null;
  ASSERT_TRUE(top.Enter(ber::kSequence, seq));
  EXPECT_TRUE(top.AtEnd());
  ASSERT_TRUE(seq.ReadBoolean(ber::kBoolean, flag));
  EXPECT_TRUE(flag);
  ASSERT_TRUE(seq.Enter(ber::kSet, set));
  ASSERT_TRUE(set.ReadOctetString(ber::kOctetString, value));
  EXPECT_EQ(value, std::string(200, 'v'));
  ASSERT_TRUE(seq.Read(ber::kNull, null));
  EXPECT_EQ(null.size, 0u);
  EXPECT_TRUE(seq.AtEnd());
}

TEST(LdapBer, HeadersThatCannotBeRead) {
  struct Case {
    Bytes bytes;
    ber::HeaderStatus status;
  };
  const Case cases[] = {
      {{}, ber::HeaderStatus::kIncomplete},
      {{0x04}, ber::HeaderStatus::kIncomplete},
      {{0x04, 0x03, 'a'}, ber::HeaderStatus::kIncomplete},
      {{0x04, 0x82, 0x01}, ber::HeaderStatus::kIncomplete},
      {{0x1F, 0x01, 0x00}, ber::HeaderStatus::kMalformed},                    // high tag number
      {{0x30, 0x80, 0x00, 0x00}, ber::HeaderStatus::kMalformed},              // indefinite length
      {{0x04, 0x85, 1, 0, 0, 0, 0}, ber::HeaderStatus::kMalformed},           // wider than 32 bits
      {{0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF}, ber::HeaderStatus::kMalformed},  // over the limit
      {{0x04, 0x01, 'a'}, ber::HeaderStatus::kOk},
  };
  for (const Case& c : cases) {
    uint8_t tag = 0;
    size_t header = 0;
    size_t content = 0;
    EXPECT_EQ(ber::ReadHeader(c.bytes.data(), c.bytes.size(), 1 << 20, tag, header, content), c.status)
        << Hex(c.bytes);
  }
}

TEST(LdapBer, ReaderRefusesWithoutMoving) {
  const Bytes bytes = {0x02, 0x01, 0x05, 0x04, 0x02, 'h', 'i'};
  ber::Reader r(bytes.data(), bytes.size());
  std::string text;
  bool flag = false;
  int64_t n = 0;
  EXPECT_FALSE(r.ReadOctetString(ber::kOctetString, text));  // wrong tag
  EXPECT_FALSE(r.ReadBoolean(ber::kBoolean, flag));          // wrong tag
  ASSERT_TRUE(r.ReadInteger(ber::kInteger, n));              // still readable after both refusals
  EXPECT_EQ(n, 5);

  const Bytes odd = {0x02, 0x00, 0x02, 0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x01, 0x02, 0xFF, 0xFF};
  ber::Reader bad(odd.data(), odd.size());
  ber::Element skip;
  EXPECT_FALSE(bad.ReadInteger(ber::kInteger, n));  // empty integer
  ASSERT_TRUE(bad.Next(skip));
  EXPECT_FALSE(bad.ReadInteger(ber::kInteger, n));  // nine bytes
  ASSERT_TRUE(bad.Next(skip));
  EXPECT_FALSE(bad.ReadBoolean(ber::kBoolean, flag));  // two bytes
}

// Every cut of a valid element, held in a buffer of exactly that size, is refused without reading past it
// (the address sanitizer watches the end of each buffer).
TEST(LdapBer, TruncatedInputIsRefusedWithoutOverRead) {
  ber::Writer w;
  const size_t seq = w.Begin(ber::kSequence);
  w.Integer(300);
  w.OctetString(std::string(150, 'q'));
  w.End(seq);
  const Bytes whole = w.Take();
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    const std::unique_ptr<uint8_t[]> part(new uint8_t[cut == 0 ? 1 : cut]);
    std::copy(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut), part.get());
    ber::Reader r(part.get(), cut);
    ber::Reader inner;
    EXPECT_FALSE(r.Enter(ber::kSequence, inner)) << cut;
  }
}

}  // namespace
