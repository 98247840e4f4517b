// The addresses the system's resolver lists for a name, as Windows Sockets' gethostbyname gives them.
#pragma once

#include <netinet/in.h>

#include <string>
#include <vector>

// The IPv4 addresses of the name's host entry in the resolver's order; none when it does not resolve.
// getaddrinfo would sort them by this machine's routes (RFC 6724), which changes which one is first or
// last; gethostbyname_r keeps the order of the hosts file or of the server's answer.
std::vector<in_addr> ListedAddresses(const std::string& name);
