#include "network/linux/HostEntry.h"

#include <netdb.h>

#include <cerrno>
#include <cstring>

std::vector<in_addr> ListedAddresses(const std::string& name) {
  std::vector<char> buffer(8192);
  hostent entry{};
  hostent* found = nullptr;
  int error = 0;
  for (;;) {
    const int r = gethostbyname_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found, &error);
    if (r != ERANGE || buffer.size() >= (1u << 20)) break;
    buffer.resize(buffer.size() * 2);  // a name with many addresses or aliases
  }
  std::vector<in_addr> addresses;
  if (found == nullptr || found->h_addrtype != AF_INET || found->h_length != sizeof(in_addr))
    return addresses;
  for (char** a = found->h_addr_list; a != nullptr && *a != nullptr; ++a) {
    in_addr address{};
    std::memcpy(&address, *a, sizeof(address));
    addresses.push_back(address);
  }
  return addresses;
}
