// Handlers of the network methods, each in the unit named beside its group.
#pragma once

#include "services/MethodCall.h"

namespace handlers {
// Identification (IdentificationCommon.cpp, over Identification.h)
void IP2Name(MethodCall& call);
void Name2IP(MethodCall& call);
void LocalIP(MethodCall& call);
void NetUser(MethodCall& call);
void DesktopUser(MethodCall& call);
// Network neighbourhood (NetNeighbourhood.cpp)
void EnumNetComp(MethodCall& call);
// Ping (PingCommon.cpp, over PingMethod.h)
void Ping(MethodCall& call);
// UDP messaging and the central base (each system's UdpListener.cpp; the sending ones in UdpListener.cpp)
void StartBase(MethodCall& call);
void StopBase(MethodCall& call);
void UDPSend(MethodCall& call);
void UDPCreate(MethodCall& call);
// Alert relay (AlertRelay.cpp)
void IMAPCreate(MethodCall& call);
void IMAPSendAlert(MethodCall& call);
// Directory service queries (DirectoryQueries.cpp)
void DomainUserInfo(MethodCall& call);
void GetDomainComputersFromOrg(MethodCall& call);
}  // namespace handlers
