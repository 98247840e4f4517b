// Filter texts built from script input: encoding and escaping take any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "network/portable/LdapMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<uint8_t> out;
  ldap::EncodeFilter(text, out);
  std::vector<uint8_t> escaped;
  ldap::EncodeFilter("(cn=" + ldap::EscapeFilterValue(text) + ")", escaped);
  ldap::EscapeDnValue(text);
  return 0;
}
