// What the LDAP tests share: encoded bytes shown in hex, and server answers made with the encoder as a
// server would send them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "network/portable/Ber.h"

namespace ldap_test {

using Bytes = std::vector<uint8_t>;

// Lower-case hex bytes separated by blanks: "30 05 02 01 03".
inline std::string Hex(const Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// An LDAPMessage: the message id, then a protocol operation of the given tag whose contents `body` writes.
inline Bytes Message(int32_t id, uint8_t opTag, const std::function<void(ber::Writer&)>& body) {
  ber::Writer w;
  const size_t message = w.Begin(ber::kSequence);
  w.Integer(id);
  const size_t op = w.Begin(opTag);
  body(w);
  w.End(op);
  w.End(message);
  return w.Take();
}

// The fields of an LDAPResult: the result code, an empty matched DN and the diagnostic message.
inline void ResultFields(ber::Writer& w, int code, const std::string& diagnostic = "") {
  w.Enumerated(code);
  w.OctetString("");
  w.OctetString(diagnostic);
}

// A SearchResultEntry with one attribute, where `values` writes what follows the attribute's name (for a
// well-formed entry a SET of OCTET STRINGs).
inline Bytes EntryWithAttribute(int32_t id, const std::string& dn, const std::string& name,
                                const std::function<void(ber::Writer&)>& values) {
  return Message(id, 0x64, [&](ber::Writer& w) {
    w.OctetString(dn);
    const size_t list = w.Begin(ber::kSequence);
    const size_t partial = w.Begin(ber::kSequence);
    w.OctetString(name);
    values(w);
    w.End(partial);
    w.End(list);
  });
}

}  // namespace ldap_test
