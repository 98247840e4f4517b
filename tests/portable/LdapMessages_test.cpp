#include "network/portable/LdapMessages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "network/portable/Ber.h"
#include "tests/portable/LdapTestSupport.h"

namespace {

using namespace ldap_test;

TEST(LdapMessages, BindAndUnbindRequests) {
  EXPECT_EQ(Hex(ldap::BuildBindRequest(1, "cn=a", "pw")),
            "30 12 02 01 01 60 0d 02 01 03 04 04 63 6e 3d 61 80 02 70 77");
  EXPECT_EQ(Hex(ldap::BuildBindRequest(7, "", "")), "30 0c 02 01 07 60 07 02 01 03 04 00 80 00");
  EXPECT_EQ(Hex(ldap::BuildUnbindRequest(3)), "30 05 02 01 03 42 00");
}

TEST(LdapMessages, SearchRequestCarriesEverySetting) {
  ldap::SearchRequest search;
  search.base = "dc=x";
  search.filter = "(objectclass=*)";
  search.attributes = {"cn"};
  Bytes bytes;
  ASSERT_TRUE(ldap::BuildSearchRequest(2, search, bytes));
  EXPECT_EQ(Hex(bytes),
            "30 2d 02 01 02 63 28 04 04 64 63 3d 78 0a 01 02 0a 01 03 02 01 00 02 01 00 01 01 00 "
            "87 0b 6f 62 6a 65 63 74 63 6c 61 73 73 30 04 04 02 63 6e");

  search.attributes.clear();
  ASSERT_TRUE(ldap::BuildSearchRequest(2, search, bytes));
  EXPECT_EQ(Hex(Bytes(bytes.end() - 2, bytes.end())), "30 00");  // no names: every attribute

  search.filter = "(objectclass=*";
  EXPECT_FALSE(ldap::BuildSearchRequest(2, search, bytes));
  EXPECT_TRUE(bytes.empty());
}

TEST(LdapMessages, FiltersInStringFormBecomeBer) {
  struct Case {
    const char* text;
    const char* hex;
  };
  const Case cases[] = {
      {"(cn=a)", "a3 07 04 02 63 6e 04 01 61"},
      {"cn=a", "a3 07 04 02 63 6e 04 01 61"},  // bare, as command-line tools take it
      {"(cn=)", "a3 06 04 02 63 6e 04 00"},
      {"(cn=*)", "87 02 63 6e"},
      {"(cn=a*b*c)", "a4 0f 04 02 63 6e 30 09 80 01 61 81 01 62 82 01 63"},
      {"(cn=*b*)", "a4 09 04 02 63 6e 30 03 81 01 62"},
      {"(cn=a*)", "a4 09 04 02 63 6e 30 03 80 01 61"},
      {"(cn=*c)", "a4 09 04 02 63 6e 30 03 82 01 63"},
      {"(cn=\\2a\\28\\29\\5c\\00)", "a3 0b 04 02 63 6e 04 05 2a 28 29 5c 00"},
      {"(cn=\\2A\\4b)", "a3 08 04 02 63 6e 04 02 2a 4b"},
      {"(&(a=1)(!(b=2)))", "a0 12 a3 06 04 01 61 04 01 31 a2 08 a3 06 04 01 62 04 01 32"},
      {"(|(a=1)(b=2))", "a1 10 a3 06 04 01 61 04 01 31 a3 06 04 01 62 04 01 32"},
      {"(a>=1)", "a5 06 04 01 61 04 01 31"},
      {"(a<=1)", "a6 06 04 01 61 04 01 31"},
      {"(a~=1)", "a8 06 04 01 61 04 01 31"},
      {"(cn;lang-ru=x)", "a3 0f 04 0a 63 6e 3b 6c 61 6e 67 2d 72 75 04 01 78"},
      {"(cn:dn:=x)", "a9 0a 82 02 63 6e 83 01 78 84 01 ff"},
      {"(:1.2.3:=x)", "a9 0a 81 05 31 2e 32 2e 33 83 01 78"},
      {"(cn:DN:1.2:=x)", "a9 0f 81 03 31 2e 32 82 02 63 6e 83 01 78 84 01 ff"},
      {"(ou=\xD0\xAF)", "a3 08 04 02 6f 75 04 02 d0 af"},  // UTF-8 bytes pass through unchanged
  };
  for (const Case& c : cases) {
    Bytes bytes;
    ASSERT_TRUE(ldap::EncodeFilter(c.text, bytes)) << c.text;
    EXPECT_EQ(Hex(bytes), c.hex) << c.text;
  }
}

TEST(LdapMessages, TextsThatAreNotFilters) {
  const char* cases[] = {
      "",         "(",        "()",       "(cn=a",     "cn=a)",     "(cn=a))",  "((cn=a))", "(=a)",
      "(cn)",     "(cn=a(b)", "(cn=\\2)", "(cn=\\zz)", "(cn=\\)",   "(&)",      "(!)",      "(!(a=1)(b=2))",
      "(cn>=a*)", "(:=x)",    "(cn:=a*)", "(c n=a)",   "(&(a=1)x)", "(cn:dn:)", "(cn::=x)",
  };
  for (const char* text : cases) {
    Bytes bytes = {1, 2, 3};
    EXPECT_FALSE(ldap::EncodeFilter(text, bytes)) << text;
    EXPECT_TRUE(bytes.empty()) << text;
  }
}

TEST(LdapMessages, FilterNestingIsBounded) {
  auto nested = [](int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "(!";
    text += "(a=1)";
    for (int i = 0; i < levels; ++i) text += ")";
    return text;
  };
  Bytes bytes;
  EXPECT_TRUE(ldap::EncodeFilter(nested(60), bytes));
  EXPECT_FALSE(ldap::EncodeFilter(nested(100000), bytes));
}

TEST(LdapMessages, FilterValueEscaping) {
  struct Case {
    std::string raw;
    std::string escaped;
  };
  const Case cases[] = {
      {"ivanov", "ivanov"},
      {"o*(k)", "o\\2a\\28k\\29"},
      {"dom\\user", "dom\\5cuser"},
      {std::string("a\0b", 3), "a\\00b"},
      {"\xD0\xAF=,+", "\xD0\xAF=,+"},  // other characters stay as they are
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ldap::EscapeFilterValue(c.raw), c.escaped) << c.raw;
    // Whatever the value, it makes a filter that matches exactly that value.
    Bytes bytes;
    ASSERT_TRUE(ldap::EncodeFilter("(x=" + c.escaped + ")", bytes)) << c.raw;
    EXPECT_EQ(std::string(bytes.end() - static_cast<std::ptrdiff_t>(c.raw.size()), bytes.end()), c.raw);
    EXPECT_EQ(bytes[0], 0xa3);
  }
}

TEST(LdapMessages, DnValueEscaping) {
  struct Case {
    std::string raw;
    std::string escaped;
  };
  const Case cases[] = {
      {"Horns, Hooves", "Horns\\, Hooves"},
      {"a+b\"c\\d<e>f;g", "a\\+b\\\"c\\\\d\\<e\\>f\\;g"},
      {"#1", "\\#1"},
      {"a#1", "a#1"},
      {" lead", "\\ lead"},
      {"trail ", "trail\\ "},
      {" ", "\\ "},
      {"in side", "in side"},
      {"a=b", "a=b"},
      {std::string("a\0b", 3), "a\\00b"},
      {"\xD0\xA0\xD0\xBE\xD0\xBC", "\xD0\xA0\xD0\xBE\xD0\xBC"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ldap::EscapeDnValue(c.raw), c.escaped) << c.raw;
}

void Result(ber::Writer& w, int code) { ResultFields(w, code, "diagnostic"); }

Bytes SearchEntry(int32_t id, const ldap::Entry& entry) {
  return Message(id, 0x64, [&](ber::Writer& w) {
    w.OctetString(entry.dn);
    const size_t list = w.Begin(ber::kSequence);
    for (const ldap::Attribute& attribute : entry.attributes) {
      const size_t partial = w.Begin(ber::kSequence);
      w.OctetString(attribute.name);
      const size_t values = w.Begin(ber::kSet);
      for (const std::string& value : attribute.values) w.OctetString(value);
      w.End(values);
      w.End(partial);
    }
    w.End(list);
  });
}

TEST(LdapMessages, ParsesTheAnswersOfAConversation) {
  ldap::Message m;
  const Bytes bind = Message(1, 0x61, [](ber::Writer& w) { Result(w, 49); });
  ASSERT_TRUE(ldap::ParseMessage(bind.data(), bind.size(), m));
  EXPECT_EQ(m.kind, ldap::MessageKind::kBindResponse);
  EXPECT_EQ(m.id, 1);
  EXPECT_EQ(m.resultCode, 49);

  const ldap::Entry entry{"cn=A,dc=x", {{"title", {"one", "two"}}, {"cn", {"A"}}, {"empty", {}}}};
  const Bytes found = SearchEntry(2, entry);
  ASSERT_TRUE(ldap::ParseMessage(found.data(), found.size(), m));
  EXPECT_EQ(m.kind, ldap::MessageKind::kSearchEntry);
  EXPECT_EQ(m.id, 2);
  EXPECT_EQ(m.entry.dn, "cn=A,dc=x");
  ASSERT_EQ(m.entry.attributes.size(), 3u);
  EXPECT_EQ(m.entry.attributes[0].name, "title");
  EXPECT_EQ(m.entry.attributes[0].values, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(m.entry.attributes[1].name, "cn");
  EXPECT_TRUE(m.entry.attributes[2].values.empty());

  const Bytes done = Message(2, 0x65, [](ber::Writer& w) { Result(w, 32); });
  ASSERT_TRUE(ldap::ParseMessage(done.data(), done.size(), m));
  EXPECT_EQ(m.kind, ldap::MessageKind::kSearchDone);
  EXPECT_EQ(m.resultCode, 32);
  EXPECT_TRUE(m.entry.attributes.empty());

  const Bytes reference = Message(2, 0x73, [](ber::Writer& w) { w.OctetString("ldap://elsewhere/"); });
  ASSERT_TRUE(ldap::ParseMessage(reference.data(), reference.size(), m));
  EXPECT_EQ(m.kind, ldap::MessageKind::kSearchReference);

  const Bytes notice = Message(0, 0x78, [](ber::Writer& w) { Result(w, 52); });
  ASSERT_TRUE(ldap::ParseMessage(notice.data(), notice.size(), m));
  EXPECT_EQ(m.kind, ldap::MessageKind::kExtendedResponse);
  EXPECT_EQ(m.id, 0);
}

TEST(LdapMessages, MalformedAnswersAreRefused) {
  const Bytes cases[] = {
      // values not held in a SET
      EntryWithAttribute(2, "cn=A", "cn", [](ber::Writer& w) { w.OctetString("A"); }),
      // a value that is not an OCTET STRING
      EntryWithAttribute(2, "cn=A", "cn",
                         [](ber::Writer& w) {
                           const size_t values = w.Begin(ber::kSet);
                           w.Integer(5);
                           w.End(values);
                         }),
      Message(-1, 0x65, [](ber::Writer& w) { Result(w, 0); }),             // negative message id
      Message(2, 0x65, [](ber::Writer& w) { w.OctetString("no code"); }),  // result without its code
      Message(2, 0x61, [](ber::Writer& w) { w.Enumerated(-3); }),          // negative result code
      {0x30, 0x03, 0x02, 0x01, 0x01},                                      // no operation
      {0x31, 0x05, 0x02, 0x01, 0x01, 0x42, 0x00},                          // not a SEQUENCE
      {0x30, 0x05, 0x02, 0x01, 0x01, 0x42, 0x00, 0x00},                    // bytes after the message
  };
  for (const Bytes& bytes : cases) {
    ldap::Message m;
    EXPECT_FALSE(ldap::ParseMessage(bytes.data(), bytes.size(), m)) << Hex(bytes);
  }
}

TEST(LdapMessages, FramingOfTheByteStream) {
  const Bytes done = Message(2, 0x65, [](ber::Writer& w) { Result(w, 0); });
  Bytes two = done;
  two.insert(two.end(), done.begin(), done.end());
  size_t size = 0;
  EXPECT_EQ(ldap::FrameMessage(two.data(), two.size(), size), ldap::FrameStatus::kComplete);
  EXPECT_EQ(size, done.size());
  for (size_t cut = 0; cut < done.size(); ++cut) {
    EXPECT_EQ(ldap::FrameMessage(done.data(), cut, size), ldap::FrameStatus::kIncomplete) << cut;
  }
  const Bytes notMessage = {0x04, 0x01, 'x'};
  EXPECT_EQ(ldap::FrameMessage(notMessage.data(), notMessage.size(), size), ldap::FrameStatus::kMalformed);
  const Bytes huge = {0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF};  // 2 GiB announced
  EXPECT_EQ(ldap::FrameMessage(huge.data(), huge.size(), size), ldap::FrameStatus::kMalformed);
  const Bytes indefinite = {0x30, 0x80, 0x02, 0x01, 0x01};
  EXPECT_EQ(ldap::FrameMessage(indefinite.data(), indefinite.size(), size), ldap::FrameStatus::kMalformed);
}

// Cuts and flipped bytes of a real entry, each in a buffer of its exact size: parsing either succeeds
// or refuses, and never reads outside the buffer.
TEST(LdapMessages, DamagedEntriesNeverOverRead) {
  const Bytes entry =
      SearchEntry(2, {"cn=PC-01,ou=PC,dc=x", {{"cn", {"PC-01"}}, {"objectClass", {"top", "computer"}}}});
  ldap::Message m;
  for (size_t cut = 0; cut < entry.size(); ++cut) {
    const std::unique_ptr<uint8_t[]> part(new uint8_t[cut == 0 ? 1 : cut]);
    std::copy(entry.begin(), entry.begin() + static_cast<std::ptrdiff_t>(cut), part.get());
    EXPECT_FALSE(ldap::ParseMessage(part.get(), cut, m)) << cut;
  }
  uint32_t seed = 12345;
  for (int round = 0; round < 20000; ++round) {
    const std::unique_ptr<uint8_t[]> copy(new uint8_t[entry.size()]);
    std::copy(entry.begin(), entry.end(), copy.get());
    for (int flips = 0; flips < 3; ++flips) {
      seed = seed * 1103515245u + 12345u;
      copy[(seed >> 8) % entry.size()] = static_cast<uint8_t>(seed >> 24);
    }
    size_t size = 0;
    if (ldap::FrameMessage(copy.get(), entry.size(), size) == ldap::FrameStatus::kComplete) {
      ldap::ParseMessage(copy.get(), size, m);
    }
    ldap::ParseMessage(copy.get(), entry.size(), m);
  }
}

}  // namespace
