#include "network/HostNames.h"

#include <cstring>

#include "network/Sockets.h"

std::string HostNameToIP(const std::string& name) {
  net::SocketSession session(MAKEWORD(1, 1));
  if (!session.Started()) return std::string();
  const hostent* entry = gethostbyname(name.c_str());
  if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_length != 4 ||
      entry->h_addr_list == nullptr) {
    return std::string();
  }
  std::string result;
  for (char** item = entry->h_addr_list; *item != nullptr; ++item) {
    in_addr address{};
    std::memcpy(&address, *item, sizeof(address));
    result = inet_ntoa(address);
  }
  return result;
}
