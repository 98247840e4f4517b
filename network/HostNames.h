// Name and address lookups shared by the network methods. Each call starts the socket library for its
// own duration, so callers need no session of their own.
#pragma once

#include <string>

// The last IPv4 address listed for the name, in dotted form, or "" when it does not resolve.
std::string HostNameToIP(const std::string& name);
