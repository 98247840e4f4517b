#include "network/portable/IcmpEcho.h"

namespace icmp {

namespace {

constexpr size_t kIcmpHeaderSize = 8;
constexpr size_t kMinimumIpHeaderSize = 20;
constexpr size_t kTimeToLiveOffset = 8;
constexpr size_t kSequenceOffset = 6;  // within an ICMP header
constexpr uint8_t kFiller = 'E';

void PutLittle16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

uint16_t Little16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

}  // namespace

uint16_t InternetChecksum(const uint8_t* data, size_t size) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 1 < size; i += 2) {
    sum += static_cast<uint32_t>((data[i] << 8) | data[i + 1]);
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  if (i < size) {
    sum += static_cast<uint32_t>(data[i] << 8);
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

EchoRequest BuildEchoRequest(uint16_t identifier, uint32_t tickCount, uint16_t sequence) {
  EchoRequest packet{};
  packet[0] = kEcho;
  packet[1] = 0;
  PutLittle16(&packet[4], identifier);
  PutLittle16(&packet[6], sequence);
  PutLittle16(&packet[8], static_cast<uint16_t>(tickCount));
  PutLittle16(&packet[10], static_cast<uint16_t>(tickCount >> 16));
  for (size_t i = 20; i < kEchoRequestSize; ++i) packet[i] = kFiller;
  const uint16_t checksum = InternetChecksum(packet.data(), packet.size());
  packet[2] = static_cast<uint8_t>(checksum >> 8);
  packet[3] = static_cast<uint8_t>(checksum);
  return packet;
}

namespace {

// The ICMP message of an answer. quotedHeaderSize is the length taken for the IP header that a report
// quotes; 0 reads it from that header itself.
Answer JudgeMessage(const uint8_t* message, size_t size, size_t quotedHeaderSize, uint8_t timeToLive,
                    uint16_t sequence) {
  Answer answer;
  if (message == nullptr || size < kIcmpHeaderSize) return answer;
  size_t sequenceAt = 0;
  switch (message[0]) {
    case kEchoReply:
    case kEcho:
      sequenceAt = kSequenceOffset;
      break;
    case kDestinationUnreachable:
    case kTimeExceeded:
      if (quotedHeaderSize == 0) {
        if (size <= kIcmpHeaderSize) return answer;
        quotedHeaderSize = static_cast<size_t>(message[kIcmpHeaderSize] & 0x0F) * 4;
        if (quotedHeaderSize < kMinimumIpHeaderSize) return answer;
      }
      sequenceAt = kIcmpHeaderSize + quotedHeaderSize + kSequenceOffset;
      break;
    default:
      return answer;
  }
  if (sequenceAt + 2 > size) return answer;

  if (Little16(message + sequenceAt) != sequence) {
    answer.kind = AnswerKind::Other;
    return answer;
  }
  answer.kind = AnswerKind::Accepted;
  answer.timeToLive = timeToLive;
  return answer;
}

}  // namespace

Answer ClassifyAnswer(const uint8_t* datagram, size_t size, uint16_t sequence) {
  if (datagram == nullptr || size == 0) return Answer();
  const size_t headerSize = static_cast<size_t>(datagram[0] & 0x0F) * 4;
  // A header below the IPv4 minimum cannot come from the stack; it would also leave no room for the
  // time-to-live byte.
  if (headerSize < kMinimumIpHeaderSize || size < headerSize + kIcmpHeaderSize) return Answer();
  return JudgeMessage(datagram + headerSize, size - headerSize, headerSize, datagram[kTimeToLiveOffset],
                      sequence);
}

Answer ClassifyMessage(const uint8_t* message, size_t size, uint8_t timeToLive, uint16_t sequence) {
  return JudgeMessage(message, size, 0, timeToLive, sequence);
}

Answer ClassifyReportedRequest(uint8_t type, const uint8_t* quotedRequest, size_t size, uint8_t timeToLive,
                               uint16_t sequence) {
  Answer answer;
  if (type != kDestinationUnreachable && type != kTimeExceeded) return answer;
  if (quotedRequest == nullptr || size < kSequenceOffset + 2) return answer;
  answer.kind =
      Little16(quotedRequest + kSequenceOffset) == sequence ? AnswerKind::Accepted : AnswerKind::Other;
  if (answer.kind == AnswerKind::Accepted) answer.timeToLive = timeToLive;
  return answer;
}

int32_t EffectiveTimeout(int32_t requestedMs) {
  return requestedMs < kMinimumTimeoutMs ? kMinimumTimeoutMs : requestedMs;
}

uint32_t RemainingWait(uint32_t startTick, uint32_t nowTick, uint32_t timeoutMs) {
  const uint32_t elapsed = nowTick - startTick;
  return elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
}

}  // namespace icmp
