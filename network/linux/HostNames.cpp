// HostNameToIP on Linux: the system's resolver through getaddrinfo, IPv4 only.
#include "network/HostNames.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

std::string HostNameToIP(const std::string& name) {
  // An empty name asks for the local host, as Windows Sockets' gethostbyname takes it.
  std::string lookedUp = name;
  if (lookedUp.empty()) {
    char local[256] = {};
    if (gethostname(local, sizeof(local) - 1) != 0) return std::string();
    lookedUp = local;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;  // one answer per address
  addrinfo* found = nullptr;
  if (getaddrinfo(lookedUp.c_str(), nullptr, &hints, &found) != 0) return std::string();
  std::string result;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(sockaddr_in)) continue;
    char dotted[INET_ADDRSTRLEN] = {};
    const in_addr& address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
    if (inet_ntop(AF_INET, &address, dotted, sizeof(dotted)) != nullptr) result = dotted;
  }
  freeaddrinfo(found);
  return result;
}
