// Where and under whom the host runs, as each system answers it: Identification.cpp on Windows,
// linux/Identification.cpp on Linux. The methods over these answers are in IdentificationCommon.cpp.
#pragma once

#include <string>

// The first IPv4 address of the local host in dotted form, or "".
std::string LocalIPAddress();
// The official name of a dotted address, or "".
std::string IPToHostName(const std::string& address);
// The account the host process acts as, or "" when it cannot be read.
std::string AccountName();
// The user at the desktop, or "" when no one is there.
std::string DesktopSessionUser();
