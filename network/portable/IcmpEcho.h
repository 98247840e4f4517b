// ICMP echo as Ping uses it: the request it sends and the test it applies to each datagram read back
// from its raw socket (IP header included), or to each message and report of a datagram ICMP socket.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace icmp {

constexpr size_t kEchoRequestSize = 52;
constexpr uint16_t kEchoSequence = 3489;
constexpr size_t kAnswerBufferSize = 1024;
constexpr uint8_t kRequestTimeToLive = 128;
constexpr int32_t kDefaultTimeoutMs = 2500;
constexpr int32_t kMinimumTimeoutMs = 500;

constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kDestinationUnreachable = 3;
constexpr uint8_t kEcho = 8;
constexpr uint8_t kTimeExceeded = 11;

using EchoRequest = std::array<uint8_t, kEchoRequestSize>;

// RFC 1071: one's complement of the one's complement sum of the 16-bit words (an odd last byte is
// padded with zero). The result is in network byte order: high byte first on the wire.
uint16_t InternetChecksum(const uint8_t* data, size_t size);

// Type 8, code 0, checksum, then identifier, sequence and tick count in little-endian order, 8 zero
// bytes and 32 bytes of 'E'.
EchoRequest BuildEchoRequest(uint16_t identifier, uint32_t tickCount, uint16_t sequence = kEchoSequence);

enum class AnswerKind {
  Accepted,  // answers the request: the wait ends with its time-to-live
  Other,     // a well-formed message about some other request: keep waiting
  Error,     // too short, not IPv4, or an ICMP type Ping does not accept: the wait ends without answer
};

struct Answer {
  AnswerKind kind = AnswerKind::Error;
  uint8_t timeToLive = 0;  // of the IP header, set when accepted
};

// Types 0 and 8 carry the sequence number in their own header; types 3 and 11 in the quoted request,
// behind their 8-byte header and a quoted IP header taken to be as long as the outer one. Only the
// sequence number is compared. Every read is checked against size.
Answer ClassifyAnswer(const uint8_t* datagram, size_t size, uint16_t sequence = kEchoSequence);

// What a datagram ICMP socket reads: the ICMP message alone, the system having kept its IP header and
// reported the time-to-live apart. The system rewrites the request's identifier and hands the socket only
// the messages that carry it, so here too only the sequence number is compared. A report quotes the
// request behind its own 8-byte header and the quoted IP header, as long as that header's first byte says.
Answer ClassifyMessage(const uint8_t* message, size_t size, uint8_t timeToLive,
                       uint16_t sequence = kEchoSequence);

// A report that the system queues for a datagram ICMP socket about one of its requests: the ICMP type of
// the report (3 and 11 are accepted, as above) and the request's ICMP header as the report quoted it.
Answer ClassifyReportedRequest(uint8_t type, const uint8_t* quotedRequest, size_t size, uint8_t timeToLive,
                               uint16_t sequence = kEchoSequence);

// The wait Ping allows in all: values below the minimum are raised to it.
int32_t EffectiveTimeout(int32_t requestedMs);

// Milliseconds left of a wait of timeoutMs that began at startTick, with ticks that wrap at 2^32;
// 0 once it has run out.
uint32_t RemainingWait(uint32_t startTick, uint32_t nowTick, uint32_t timeoutMs);

}  // namespace icmp
