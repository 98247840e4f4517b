// The Ping method, the same on every system over the echo client of PingMethod.h.
#include "network/Ping.h"

#include <string>

#include "network/NetworkHandlers.h"
#include "network/portable/IcmpEcho.h"
#include "network/portable/UdpMessages.h"

namespace handlers {

void Ping(MethodCall& call) {
  const std::string host = call.Narrow(1);
  const int32_t timeout = icmp::EffectiveTimeout(call.Integer(2));
  if (udp::IsBlank(host)) {
    call.ReturnBool(false);
    return;
  }
  call.ReturnBool(EchoTimeToLive(host, static_cast<uint32_t>(timeout)) != 0);
}

}  // namespace handlers
