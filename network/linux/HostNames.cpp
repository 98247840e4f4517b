// HostNameToIP on Linux: the system's resolver, IPv4 only, in the order it lists the addresses.
#include "network/HostNames.h"

#include <arpa/inet.h>
#include <unistd.h>

#include "network/linux/HostEntry.h"

std::string HostNameToIP(const std::string& name) {
  // An empty name asks for the local host, as Windows Sockets' gethostbyname takes it.
  std::string lookedUp = name;
  if (lookedUp.empty()) {
    char local[256] = {};
    if (gethostname(local, sizeof(local) - 1) != 0) return std::string();
    lookedUp = local;
  }
  const std::vector<in_addr> addresses = ListedAddresses(lookedUp);
  if (addresses.empty()) return std::string();
  char dotted[INET_ADDRSTRLEN] = {};
  return inet_ntop(AF_INET, &addresses.back(), dotted, sizeof(dotted)) != nullptr ? dotted : std::string();
}
