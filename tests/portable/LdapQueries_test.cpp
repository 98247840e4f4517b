#include "network/portable/LdapQueries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ldap::Attribute;
using ldap::Entry;

// Windows-1251 labels.
const std::string kTitle = "\xC4\xEE\xEB\xE6\xED\xEE\xF1\xF2\xFC:";
const std::string kComputer = "\xCA\xEE\xEC\xEF\xFC\xFE\xF2\xE5\xF0:";
const std::string kOffice = "\xCA\xE0\xE1\xE8\xED\xE5\xF2:";
const std::string kName = "\xC8\xEC\xFF:";
const std::string kPhone = "\xD2\xE5\xEB\xE5\xF4\xEE\xED:";
const std::string kCompany = "\xCE\xF0\xE3\xE0\xED\xE8\xE7\xE0\xF6\xE8\xFF:";
const std::string kDepartment = "\xCE\xF2\xE4\xE5\xEB: ";

std::string Same(const std::string& value) { return value; }

TEST(LdapQueries, UserLinesFollowTheServersAttributeOrder) {
  const std::vector<Entry> entries = {
      {"cn=A",
       {{"objectClass", {"top", "user"}},
        {"title", {"Engineer"}},
        {"department", {"Accounts"}},
        {"telephoneNumber", {"123", "456"}},
        {"displayName", {"A B"}},
        {"postalCode", {"WS-1"}},
        {"physicalDeliveryOfficeName", {"12"}},
        {"company", {"Corp"}}}},
      {"cn=B", {{"company", {"Other"}}, {"title", {"Boss"}}}},
  };
  EXPECT_EQ(ldap::UserInfoLines(entries, Same), kTitle + "Engineer\r\n" + kDepartment + "Accounts\r\n" +
                                                    kPhone + "123\r\n" + kName + "A B\r\n" + kComputer +
                                                    "WS-1\r\n" + kOffice + "12\r\n" + kCompany + "Corp\r\n" +
                                                    kCompany + "Other\r\n" + kTitle + "Boss\r\n");
}

TEST(LdapQueries, UserLinesKeepOnlyKnownNamesExactly) {
  const std::vector<Entry> entries = {{"cn=A",
                                       {{"displayname", {"lower case n"}},
                                        {"Title", {"capital"}},
                                        {"mail", {"a@b"}},
                                        {"title", {}},
                                        {"postalCode", {"WS-2"}}}}};
  EXPECT_EQ(ldap::UserInfoLines(entries, Same), kComputer + "WS-2\r\n");
  EXPECT_EQ(ldap::UserInfoLines({}, Same), "");
  EXPECT_EQ(ldap::UserInfoLines({{"cn=A", {}}}, Same), "");
}

TEST(LdapQueries, UserValuesAreDecodedThenCutAndTrimmed) {
  struct Case {
    std::string value;
    std::string line;
  };
  const Case cases[] = {
      {"  12  ", "12"},   {"first\r\nsecond", "first"}, {" first \nsecond", "first"}, {"\r\nsecond", ""},
      {"\t x \x01", "x"}, {"\xC0\xE1", "\xC0\xE1"},  // bytes above 127 are not blanks
  };
  for (const Case& c : cases) {
    const std::vector<Entry> entries = {{"cn=A", {{"title", {c.value}}}}};
    EXPECT_EQ(ldap::UserInfoLines(entries, Same), kTitle + c.line + "\r\n") << c.value;
  }
  // The decoder sees the raw value; what it gives is what gets cut.
  const std::vector<Entry> entries = {{"cn=A", {{"department", {"raw"}}}}};
  EXPECT_EQ(ldap::UserInfoLines(entries, [](const std::string& v) { return " <" + v + ">\nrest"; }),
            kDepartment + "<raw>\r\n");
}

TEST(LdapQueries, UserLabelsGoThroughTheirOwnDecoder) {
  const std::vector<Entry> entries = {{"cn=A", {{"title", {"x"}}, {"department", {"y"}}}}};
  const auto decodeLabel = [](const std::string& label) { return "[" + std::to_string(label.size()) + "]"; };
  EXPECT_EQ(ldap::UserInfoLines(entries, Same, decodeLabel), "[10]x\r\n[7]y\r\n");
}

TEST(LdapQueries, ComputerNames) {
  const std::vector<Entry> entries = {
      {"cn=PC-01", {{"objectClass", {"computer"}}, {"cn", {"PC-01", "second"}}, {"name", {"x"}}}},
      {"cn=PC-02", {{"cn", {"PC-02"}}}},
      {"cn=odd", {{"cn", {" \tPC-\x01X \r\nmore"}}}},
      {"cn=nul", {{"cn", {std::string("N\0L\x09Z", 5)}}}},
      {"cn=case", {{"CN", {"upper"}}, {"cnExtra", {"prefix"}}, {"c", {"short"}}}},
      {"cn=raw", {{"cn", {"\xD0\x9F\xD0\x9A-1"}}}},  // bytes as sent, not decoded
      {"cn=none", {{"cn", {}}}},
  };
  EXPECT_EQ(ldap::ComputerNameLines(entries),
            "PC-01\r\nPC-02\r\nPC- X\r\nN L Z\r\nprefix\r\n\xD0\x9F\xD0\x9A-1");
  EXPECT_EQ(ldap::ComputerNameLines({}), "");
  EXPECT_EQ(ldap::ComputerNameLines({{"cn=only", {{"cn", {"ONLY"}}}}}), "ONLY");
}

TEST(LdapQueries, TrimRemovesCodesUpToBlank) {
  EXPECT_EQ(ldap::TrimControls(std::string("\x01\x1f x y \t\r\n\0", 11)), "x y");
  EXPECT_EQ(ldap::TrimControls("   "), "");
  EXPECT_EQ(ldap::TrimControls("\xA0x\xA0"), "\xA0x\xA0");
}

TEST(LdapQueries, SearchesAskedOfTheServer) {
  const ldap::SearchRequest user = ldap::UserInfoSearch("corp,dc=local", "o*(k)");
  EXPECT_EQ(user.base, "dc=corp,dc=local");
  EXPECT_EQ(user.filter, "(sAMAccountName=o\\2a\\28k\\29)");
  EXPECT_EQ(user.attributes,
            (std::vector<std::string>{"company", "department", "title", "telephoneNumber",
                                      "physicalDeliveryOfficeName", "postalCode", "displayname"}));
  EXPECT_EQ(user.scope, ldap::Scope::kWholeSubtree);
  EXPECT_EQ(user.deref, ldap::Deref::kAlways);
  EXPECT_EQ(user.sizeLimit, 0);
  EXPECT_EQ(user.timeLimit, 0);
  EXPECT_FALSE(user.typesOnly);

  const ldap::SearchRequest computers = ldap::OrgComputersSearch("corp,dc=local", "Horns, Hooves");
  EXPECT_EQ(computers.base, "OU=PC,OU=Horns\\, Hooves,DC=corp,dc=local");
  EXPECT_EQ(computers.filter, "(objectclass=Computer)");
  EXPECT_TRUE(computers.attributes.empty());
  EXPECT_EQ(computers.scope, ldap::Scope::kWholeSubtree);
  EXPECT_EQ(computers.deref, ldap::Deref::kAlways);
}

}  // namespace
