// Whatever a directory server sends: framing and parsing never read outside the bytes received.
#include <cstddef>
#include <cstdint>

#include "network/portable/LdapMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t offset = 0;
  while (offset < size) {
    size_t messageSize = 0;
    if (ldap::FrameMessage(data + offset, size - offset, messageSize) != ldap::FrameStatus::kComplete) break;
    ldap::Message message;
    ldap::ParseMessage(data + offset, messageSize, message);
    offset += messageSize;
  }
  return 0;
}
