// The ICMP echo client, one per system: PingMethod.cpp on Windows, linux/PingMethod.cpp on Linux. The Ping
// method over it is in PingCommon.cpp.
#pragma once

#include <cstdint>
#include <string>

// Sends one echo request to the host and waits for its answer: the time-to-live of the accepted answer, or
// 0 when none came within the wait.
uint8_t EchoTimeToLive(const std::string& host, uint32_t timeoutMs);
