#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "network/portable/IcmpEcho.h"

namespace {

using icmp::AnswerKind;

TEST(IcmpChecksum, MatchesKnownSums) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint16_t checksum;
  };
  const Case cases[] = {
      // The worked example of RFC 1071, section 3: sum ddf2.
      {{0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7}, 0x220D},
      // Odd length: the last byte counts as the high half of a word.
      {{0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7, 0x01}, 0x210D},
      {{}, 0xFFFF},
      {{0x00, 0x00, 0x00, 0x00}, 0xFFFF},
      // Carries fold back in: 0xFFFF + 0xFFFF + 0x0002 = 0x20000 -> 0x0002.
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x02}, 0xFFFD},
      {{0xFF, 0xFF, 0xFF, 0xFF}, 0x0000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(icmp::InternetChecksum(c.bytes.data(), c.bytes.size()), c.checksum)
        << "length " << c.bytes.size();
  }
}

TEST(IcmpEchoRequest, HasTheFixedLayout) {
  const icmp::EchoRequest packet = icmp::BuildEchoRequest(0xBEEF, 0x12345678);
  ASSERT_EQ(packet.size(), 52u);
  EXPECT_EQ(packet[0], 8);
  EXPECT_EQ(packet[1], 0);
  EXPECT_EQ(packet[4], 0xEF);
  EXPECT_EQ(packet[5], 0xBE);
  EXPECT_EQ(packet[6], 0xA1);  // 3489 = 0x0DA1
  EXPECT_EQ(packet[7], 0x0D);
  EXPECT_EQ(packet[8], 0x78);
  EXPECT_EQ(packet[9], 0x56);
  EXPECT_EQ(packet[10], 0x34);
  EXPECT_EQ(packet[11], 0x12);
  for (size_t i = 12; i < 20; ++i) EXPECT_EQ(packet[i], 0) << i;
  for (size_t i = 20; i < 52; ++i) EXPECT_EQ(packet[i], 'E') << i;
}

TEST(IcmpEchoRequest, ChecksumVerifiesForAnyIdentifierAndTick) {
  const uint16_t identifiers[] = {0, 1, 0x0DA1, 0x8000, 0xFFFF};
  const uint32_t ticks[] = {0, 1, 0x7FFFFFFF, 0xFFFFFFFF, 0xDEADBEEF};
  for (uint16_t id : identifiers) {
    for (uint32_t tick : ticks) {
      icmp::EchoRequest packet = icmp::BuildEchoRequest(id, tick);
      // A receiver sums the whole message, checksum included, and must get zero.
      EXPECT_EQ(icmp::InternetChecksum(packet.data(), packet.size()), 0) << id << ' ' << tick;
      const uint16_t stored = static_cast<uint16_t>((packet[2] << 8) | packet[3]);
      packet[2] = packet[3] = 0;
      EXPECT_EQ(icmp::InternetChecksum(packet.data(), packet.size()), stored);
    }
  }
}

// An IPv4 datagram: header of headerWords * 4 bytes with the given time-to-live, then the ICMP bytes.
std::vector<uint8_t> Datagram(uint8_t headerWords, uint8_t ttl, std::vector<uint8_t> icmpBytes) {
  std::vector<uint8_t> d(static_cast<size_t>(headerWords) * 4, 0);
  if (!d.empty()) d[0] = static_cast<uint8_t>(0x40 | headerWords);
  if (d.size() > 8) d[8] = ttl;
  d.insert(d.end(), icmpBytes.begin(), icmpBytes.end());
  return d;
}

// An 8-byte ICMP header with the identifier and sequence number little-endian.
std::vector<uint8_t> Header(uint8_t type, uint16_t id, uint16_t seq) {
  return {type,
          0,
          0x12,
          0x34,
          static_cast<uint8_t>(id),
          static_cast<uint8_t>(id >> 8),
          static_cast<uint8_t>(seq),
          static_cast<uint8_t>(seq >> 8)};
}

// A report of type 3 or 11: own header (own sequence field ownSeq), then the quoted IP header of
// quotedWords * 4 bytes and the first bytes of the quoted echo request.
std::vector<uint8_t> Report(uint8_t type, uint16_t ownSeq, uint8_t quotedWords, uint16_t quotedSeq,
                            size_t quotedIcmpBytes = 8) {
  std::vector<uint8_t> r = Header(type, 0, ownSeq);
  std::vector<uint8_t> quotedIp(static_cast<size_t>(quotedWords) * 4, 0);
  quotedIp[0] = static_cast<uint8_t>(0x40 | quotedWords);
  r.insert(r.end(), quotedIp.begin(), quotedIp.end());
  std::vector<uint8_t> quoted = Header(8, 0x4242, quotedSeq);
  quoted.resize(quotedIcmpBytes);
  r.insert(r.end(), quoted.begin(), quoted.end());
  return r;
}

std::vector<uint8_t> Shortened(std::vector<uint8_t> bytes, size_t by) {
  bytes.resize(bytes.size() - by);
  return bytes;
}

std::vector<uint8_t> WithFirstByte(std::vector<uint8_t> bytes, uint8_t first) {
  bytes[0] = first;
  return bytes;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(IcmpAnswer, IsJudgedByTypeAndSequence) {
  const std::vector<uint8_t> filler(44, 'E');
  struct Case {
    const char* what;
    std::vector<uint8_t> datagram;
    AnswerKind kind;
    uint8_t ttl;
  };
  const Case cases[] = {
      {"echo reply", Datagram(5, 64, Concat(Header(0, 0x1111, 3489), filler)), AnswerKind::Accepted, 64},
      {"own request seen on loopback", Datagram(5, 128, Header(8, 0x2222, 3489)), AnswerKind::Accepted, 128},
      {"reply to another request", Datagram(5, 64, Header(0, 0x1111, 3490)), AnswerKind::Other, 0},
      {"another process's echo", Datagram(5, 64, Header(8, 0x1111, 1)), AnswerKind::Other, 0},
      {"unreachable quoting the request", Datagram(5, 250, Report(3, 0, 5, 3489)), AnswerKind::Accepted, 250},
      {"time exceeded quoting the request", Datagram(5, 7, Report(11, 0, 5, 3489)), AnswerKind::Accepted, 7},
      {"unreachable about another request", Datagram(5, 64, Report(3, 3489, 5, 17)), AnswerKind::Other, 0},
      {"reply whose payload looks quoted", Datagram(5, 64, Report(0, 17, 5, 3489)), AnswerKind::Other, 0},
      {"header with options, reply", Datagram(6, 33, Header(0, 0, 3489)), AnswerKind::Accepted, 33},
      {"header with options, report", Datagram(6, 34, Report(3, 0, 6, 3489)), AnswerKind::Accepted, 34},
      {"redirect", Datagram(5, 64, Header(5, 0, 3489)), AnswerKind::Error, 0},
      {"timestamp reply", Datagram(5, 64, Header(14, 0, 3489)), AnswerKind::Error, 0},
      {"exactly header plus 8", Datagram(5, 9, Header(0, 0, 3489)), AnswerKind::Accepted, 9},
      {"one byte short of header plus 8", Datagram(5, 9, Shortened(Header(0, 0, 3489), 1)), AnswerKind::Error,
       0},
      {"header longer than the datagram", WithFirstByte(Datagram(5, 64, Header(0, 0, 3489)), 0x4F),
       AnswerKind::Error, 0},
      {"report cut before the quoted sequence", Datagram(5, 64, Report(3, 0, 5, 3489, 7)), AnswerKind::Error,
       0},
      {"report with the quoted sequence as its last bytes", Datagram(5, 64, Report(11, 0, 5, 3489, 8)),
       AnswerKind::Accepted, 64},
      {"not an IPv4 header length", Datagram(4, 64, Header(0, 0, 3489)), AnswerKind::Error, 0},
      {"header length zero", Datagram(0, 64, Concat(Header(0, 0, 3489), filler)), AnswerKind::Error, 0},
  };
  for (const Case& c : cases) {
    // An exactly sized copy, so that the sanitizer sees any read past the end.
    const std::vector<uint8_t> exact(c.datagram);
    const icmp::Answer a = icmp::ClassifyAnswer(exact.data(), exact.size());
    EXPECT_EQ(a.kind, c.kind) << c.what;
    EXPECT_EQ(a.timeToLive, c.ttl) << c.what;
  }
}

TEST(IcmpAnswer, EveryTruncationOfAReplyIsSafe) {
  const std::vector<uint8_t> full = Datagram(5, 64, Report(3, 0, 5, 3489));
  for (size_t size = 0; size < full.size(); ++size) {
    const std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_EQ(icmp::ClassifyAnswer(cut.data(), cut.size()).kind, AnswerKind::Error) << size;
  }
  EXPECT_EQ(icmp::ClassifyAnswer(nullptr, 0).kind, AnswerKind::Error);
}

TEST(IcmpAnswer, ComparesTheGivenSequence) {
  const std::vector<uint8_t> reply = Datagram(5, 64, Header(0, 0, 77));
  EXPECT_EQ(icmp::ClassifyAnswer(reply.data(), reply.size(), 77).kind, AnswerKind::Accepted);
  EXPECT_EQ(icmp::ClassifyAnswer(reply.data(), reply.size()).kind, AnswerKind::Other);
}

// A datagram ICMP socket reads the message without its IP header and reports the time-to-live apart; a
// report's quoted IP header is as long as its own first byte says.
TEST(IcmpMessage, IsJudgedByTypeAndSequenceWithoutTheIpHeader) {
  const std::vector<uint8_t> filler(44, 'E');
  auto quotedIp = [](uint8_t words) {
    std::vector<uint8_t> header(static_cast<size_t>(words) * 4, 0);
    header[0] = static_cast<uint8_t>(0x40 | words);
    return header;
  };
  // A report whose own quoted IP header says `words`, then the quoted request's header.
  auto report = [&](uint8_t type, uint8_t words, uint16_t quotedSeq) {
    return Concat(Concat(Header(type, 0, 0), quotedIp(words)), Header(8, 0x4242, quotedSeq));
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> message;
    uint8_t reportedTtl;
    AnswerKind kind;
    uint8_t ttl;
  };
  const Case cases[] = {
      {"echo reply", Concat(Header(0, 0x1111, 3489), filler), 64, AnswerKind::Accepted, 64},
      {"reply with the time-to-live not reported", Header(0, 0x1111, 3489), 0, AnswerKind::Accepted, 0},
      {"reply to another request", Header(0, 0x1111, 3490), 64, AnswerKind::Other, 0},
      {"unreachable quoting the request", report(3, 5, 3489), 250, AnswerKind::Accepted, 250},
      {"time exceeded, quoted header with options", report(11, 6, 3489), 7, AnswerKind::Accepted, 7},
      {"unreachable about another request", report(3, 5, 17), 64, AnswerKind::Other, 0},
      {"quoted header length below the minimum", report(3, 4, 3489), 64, AnswerKind::Error, 0},
      {"report without a quoted header", Header(3, 0, 3489), 64, AnswerKind::Error, 0},
      {"report cut before the quoted sequence", Shortened(report(3, 5, 3489), 1), 64, AnswerKind::Error, 0},
      {"redirect", Header(5, 0, 3489), 64, AnswerKind::Error, 0},
      {"shorter than a header", Shortened(Header(0, 0, 3489), 1), 64, AnswerKind::Error, 0},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> exact(c.message);
    const icmp::Answer a = icmp::ClassifyMessage(exact.data(), exact.size(), c.reportedTtl);
    EXPECT_EQ(a.kind, c.kind) << c.what;
    EXPECT_EQ(a.timeToLive, c.ttl) << c.what;
  }
  EXPECT_EQ(icmp::ClassifyMessage(nullptr, 0, 64).kind, AnswerKind::Error);
}

// The system's report about a request of a datagram socket: its type, and the request as quoted.
TEST(IcmpReportedRequest, IsAcceptedForUnreachableAndTimeExceededOfTheRequest) {
  struct Case {
    const char* what;
    uint8_t type;
    std::vector<uint8_t> quoted;
    AnswerKind kind;
  };
  const Case cases[] = {
      {"unreachable", 3, Header(8, 0x4242, 3489), AnswerKind::Accepted},
      {"time exceeded", 11, Header(8, 0x4242, 3489), AnswerKind::Accepted},
      {"whole request quoted", 3, Concat(Header(8, 0, 3489), std::vector<uint8_t>(44, 'E')),
       AnswerKind::Accepted},
      {"another request", 3, Header(8, 0x4242, 3488), AnswerKind::Other},
      {"parameter problem", 12, Header(8, 0x4242, 3489), AnswerKind::Error},
      {"source quench", 4, Header(8, 0x4242, 3489), AnswerKind::Error},
      {"quote cut before the sequence", 3, Shortened(Header(8, 0x4242, 3489), 1), AnswerKind::Error},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> exact(c.quoted);
    const icmp::Answer a = icmp::ClassifyReportedRequest(c.type, exact.data(), exact.size(), 9);
    EXPECT_EQ(a.kind, c.kind) << c.what;
    EXPECT_EQ(a.timeToLive, c.kind == AnswerKind::Accepted ? 9 : 0) << c.what;
  }
  EXPECT_EQ(icmp::ClassifyReportedRequest(3, nullptr, 0, 9).kind, AnswerKind::Error);
}

TEST(PingTimeout, IsRaisedToTheMinimum) {
  const std::pair<int32_t, int32_t> cases[] = {
      {INT32_MIN, 500}, {-1, 500},    {0, 500},
      {100, 500},       {499, 500},   {500, 500},
      {501, 501},       {2500, 2500}, {INT32_MAX, INT32_MAX},
  };
  for (const auto& [requested, effective] : cases) {
    EXPECT_EQ(icmp::EffectiveTimeout(requested), effective) << requested;
  }
}

TEST(PingTimeout, RemainingWaitSurvivesTickWrap) {
  struct Case {
    uint32_t start, now, timeout, left;
  };
  const Case cases[] = {
      {1000, 1000, 500, 500},       {1000, 1400, 500, 100},        {1000, 1500, 500, 0},
      {1000, 90000, 500, 0},        {0xFFFFFF00u, 0x10, 500, 228}, {0xFFFFFFFFu, 0x1F3, 500, 0},
      {0xFFFFFFFFu, 0x1F2, 500, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(icmp::RemainingWait(c.start, c.now, c.timeout), c.left) << c.start << ' ' << c.now;
  }
}

}  // namespace
