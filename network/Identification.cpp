// The identification methods, the same on every system over the answers of Identification.h.
#include "network/Identification.h"

#include "network/HostNames.h"
#include "network/NetworkHandlers.h"

namespace handlers {

void IP2Name(MethodCall& call) { call.ReturnText(IPToHostName(call.Narrow(1))); }
void Name2IP(MethodCall& call) { call.ReturnText(HostNameToIP(call.Narrow(1))); }
void LocalIP(MethodCall& call) { call.ReturnText(LocalIPAddress()); }
void NetUser(MethodCall& call) { call.ReturnText(AccountName()); }
void DesktopUser(MethodCall& call) { call.ReturnText(DesktopSessionUser()); }

}  // namespace handlers
