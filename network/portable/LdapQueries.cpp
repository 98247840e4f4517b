#include "network/portable/LdapQueries.h"

namespace ldap {

namespace {

struct Label {
  const char* attribute;
  const char* text;  // Windows-1251
};

const Label kUserLabels[] = {
    {"title", "\xC4\xEE\xEB\xE6\xED\xEE\xF1\xF2\xFC:"},               // Должность:
    {"postalCode", "\xCA\xEE\xEC\xEF\xFC\xFE\xF2\xE5\xF0:"},          // Компьютер:
    {"physicalDeliveryOfficeName", "\xCA\xE0\xE1\xE8\xED\xE5\xF2:"},  // Кабинет:
    {"displayName", "\xC8\xEC\xFF:"},                                 // Имя:
    {"telephoneNumber", "\xD2\xE5\xEB\xE5\xF4\xEE\xED:"},             // Телефон:
    {"company", "\xCE\xF0\xE3\xE0\xED\xE8\xE7\xE0\xF6\xE8\xFF:"},     // Организация:
    {"department", "\xCE\xF2\xE4\xE5\xEB: "},                         // "Отдел: ", blank included
};

const char* LabelOf(const std::string& attribute) {
  for (const Label& label : kUserLabels) {
    if (attribute == label.attribute) return label.text;
  }
  return nullptr;
}

std::string_view BeforeLineBreak(std::string_view text) {
  const size_t end = text.find_first_of("\r\n");
  return end == std::string_view::npos ? text : text.substr(0, end);
}

}  // namespace

std::string TrimControls(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
  return std::string(text.substr(begin, end - begin));
}

SearchRequest UserInfoSearch(const std::string& domain, const std::string& account) {
  SearchRequest search;
  search.base = "dc=" + domain;
  search.filter = "(sAMAccountName=" + EscapeFilterValue(account) + ")";
  // The server names the last one displayName in its answer; the labels follow the answer.
  search.attributes = {"company",    "department", "title", "telephoneNumber", "physicalDeliveryOfficeName",
                       "postalCode", "displayname"};
  return search;
}

SearchRequest OrgComputersSearch(const std::string& domain, const std::string& organisationUtf8) {
  SearchRequest search;
  search.base = "OU=PC,OU=" + EscapeDnValue(organisationUtf8) + ",DC=" + domain;
  search.filter = "(objectclass=Computer)";
  return search;
}

std::string UserInfoLines(const std::vector<Entry>& entries,
                          const std::function<std::string(const std::string&)>& decodeValue,
                          const std::function<std::string(const std::string&)>& decodeLabel) {
  std::string lines;
  for (const Entry& entry : entries) {
    for (const Attribute& attribute : entry.attributes) {
      const char* label = LabelOf(attribute.name);
      if (label == nullptr || attribute.values.empty()) continue;
      lines += decodeLabel ? decodeLabel(label) : std::string(label);
      lines += TrimControls(BeforeLineBreak(decodeValue(attribute.values.front())));
      lines += "\r\n";
    }
  }
  return lines;
}

std::string ComputerNameLines(const std::vector<Entry>& entries) {
  std::string lines;
  bool first = true;
  for (const Entry& entry : entries) {
    for (const Attribute& attribute : entry.attributes) {
      if (attribute.name.compare(0, 2, "cn") != 0 || attribute.values.empty()) continue;
      std::string name = attribute.values.front();
      for (char& c : name) {
        if (static_cast<unsigned char>(c) < 10) c = ' ';
      }
      if (!first) lines += "\r\n";
      lines += TrimControls(BeforeLineBreak(name));
      first = false;
    }
  }
  return lines;
}

}  // namespace ldap
