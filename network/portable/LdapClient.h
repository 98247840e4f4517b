// One LDAP conversation as the directory queries hold it: simple bind, one search, unbind. The bytes
// travel through a Transport, so the conversation is the same over Winsock and in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "network/portable/LdapMessages.h"

namespace ldap {

class Transport {
 public:
  virtual ~Transport() = default;
  // False when not every byte could be sent.
  virtual bool Send(const uint8_t* data, size_t size) = 0;
  // Bytes received (at least 1), 0 when the peer closed, negative on an error or a read time-out.
  virtual long Receive(uint8_t* buffer, size_t capacity) = 0;
};

// How much of an answer is taken. Past either cap the conversation ends as for a malformed answer, with
// the entries received until then: a server cannot make the host's thread hold an answer without end.
struct AnswerLimits {
  size_t maxBytes = 32 * 1024 * 1024;  // all that the server sends, every message together
  size_t maxEntries = 100000;
  // What the decoded entries may hold in memory: their texts and the vectors' slots, every entry together.
  // Ordinary answers take two to three times their bytes; a few times the bytes bounds the peak.
  size_t maxHeldBytes = 4 * maxBytes;
};

// Splits the received byte stream into whole messages.
class MessageReader {
 public:
  explicit MessageReader(Transport& transport, size_t maxBytes = AnswerLimits().maxBytes,
                         size_t maxHeldBytes = AnswerLimits().maxHeldBytes)
      : transport_(transport), maxBytes_(maxBytes), heldLeft_(maxHeldBytes) {}
  // False when the stream ended, failed, held something that is not a well-formed message, grew past
  // maxBytes or its entries past maxHeldBytes; every later call then fails too.
  bool Next(Message& message);

 private:
  Transport& transport_;
  size_t maxBytes_;
  size_t heldLeft_;  // what the entries parsed so far leave of maxHeldBytes
  size_t received_ = 0;
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;
  bool failed_ = false;
};

struct SearchOutcome {
  int32_t bindResult = -1;     // -1: no bind response arrived
  int32_t searchResult = -1;   // -1: the search did not end with a result
  std::vector<Entry> entries;  // in the order received; complete entries only
};

// Binds, searches and unbinds. The bind's result is reported but does not stop the search; a failed or
// malformed read, or an answer past the limits, ends the conversation with the entries received until then.
SearchOutcome BindAndSearch(Transport& transport, const std::string& user, const std::string& password,
                            const SearchRequest& search, const AnswerLimits& limits = AnswerLimits());

}  // namespace ldap
