// What the two directory queries ask the server and how their answers become the method results.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "network/portable/LdapMessages.h"

namespace ldap {

// Removes every character of code 32 or less from both ends.
std::string TrimControls(std::string_view text);

// The account's details: base "dc=" + domain, equality on sAMAccountName with the account escaped.
SearchRequest UserInfoSearch(const std::string& domain, const std::string& account);
// The computers of an organisation: base OU=PC,OU=<organisation>,DC=<domain>, every attribute.
// The organisation is already in UTF-8; it is escaped here, the domain is used as given.
SearchRequest OrgComputersSearch(const std::string& domain, const std::string& organisationUtf8);

// One labelled line per known attribute, in the order the server sent them, each ending in CR LF.
// decodeValue turns a UTF-8 value into the text of the line (the caller's code page); decodeLabel turns a
// label, Windows-1251 here, into the same code page, and without it the labels stay as they are.
std::string UserInfoLines(const std::vector<Entry>& entries,
                          const std::function<std::string(const std::string&)>& decodeValue,
                          const std::function<std::string(const std::string&)>& decodeLabel = nullptr);
// The first value of every attribute whose name starts with "cn", one per line, CR LF between them.
std::string ComputerNameLines(const std::vector<Entry>& entries);

}  // namespace ldap
