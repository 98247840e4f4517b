// One LDAP conversation with a directory server over TCP, bounded in time: the connect and every read
// wait at most their time-outs, and the whole query ends at its deadline with what it has by then.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "network/portable/LdapClient.h"

namespace directory {

struct Timeouts {
  uint32_t connectMs = 60000;  // as long as a read may wait
  uint32_t readMs = 60000;     // for each read and each send
  uint32_t queryMs = 120000;   // from the start of the connect to the last read
};

// Binds, runs the search and unbinds; no entries when the server cannot be reached in time. Needs a
// started socket session.
std::vector<ldap::Entry> QueryDirectory(const std::string& server, uint16_t port, const std::string& user,
                                        const std::string& password, const ldap::SearchRequest& search,
                                        const Timeouts& timeouts = Timeouts(),
                                        const ldap::AnswerLimits& limits = ldap::AnswerLimits());

}  // namespace directory
