// Placeholders until the network methods are ported.
#include "network/NetworkHandlers.h"

namespace handlers {
void IP2Name(MethodCall& call) { call.ReturnText(""); }
void Name2IP(MethodCall& call) { call.ReturnText(""); }
void LocalIP(MethodCall& call) { call.ReturnText(""); }
void NetUser(MethodCall& call) { call.ReturnText(""); }
void DesktopUser(MethodCall& call) { call.ReturnText(""); }
void EnumNetComp(MethodCall& call) { call.ReturnText(""); }
void Ping(MethodCall& call) { call.ReturnBool(false); }
void StartBase(MethodCall&) {}
void StopBase(MethodCall&) {}
void UDPSend(MethodCall&) {}
void UDPCreate(MethodCall& call) { call.ReturnInteger(0); }
void DomainUserInfo(MethodCall& call) { call.ReturnText(""); }
void GetDomainComputersFromOrg(MethodCall& call) { call.ReturnText(""); }
}  // namespace handlers
