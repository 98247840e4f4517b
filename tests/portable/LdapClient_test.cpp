#include "network/portable/LdapClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "network/portable/Ber.h"
#include "tests/portable/LdapTestSupport.h"

namespace {

using ldap_test::Bytes;
using ldap_test::Message;

Bytes Response(int32_t id, uint8_t opTag, int code) {
  return Message(id, opTag, [code](ber::Writer& w) { ldap_test::ResultFields(w, code); });
}

Bytes BindResponse(int code) { return Response(1, 0x61, code); }
Bytes SearchDone(int code) { return Response(2, 0x65, code); }

Bytes Entry(int32_t id, const std::string& cn) {
  return ldap_test::EntryWithAttribute(id, "cn=" + cn + ",dc=x", "cn", [&cn](ber::Writer& w) {
    const size_t values = w.Begin(ber::kSet);
    w.OctetString(cn);
    w.End(values);
  });
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A server that answers each request with prepared bytes, handed out at most `chunk` bytes per read.
// When it has nothing more to give it reports the end given (0: closed, -1: the read timed out).
class ScriptedServer : public ldap::Transport {
 public:
  ScriptedServer(std::vector<Bytes> answers, size_t chunk, long end = 0)
      : answers_(std::move(answers)), chunk_(chunk), end_(end) {}

  bool Send(const uint8_t* data, size_t size) override {
    sent.emplace_back(data, data + size);
    if (answered_ < answers_.size()) {
      pending_.insert(pending_.end(), answers_[answered_].begin(), answers_[answered_].end());
      ++answered_;
    }
    return true;
  }

  long Receive(uint8_t* buffer, size_t capacity) override {
    if (pending_.empty()) return end_;
    const size_t n = std::min({capacity, chunk_, pending_.size()});
    std::copy(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n), buffer);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<long>(n);
  }

  // The protocol operation tag of every request sent, in order.
  std::vector<int> SentOperations() const {
    std::vector<int> tags;
    for (const Bytes& request : sent) {
      ber::Reader top(request.data(), request.size());
      ber::Reader body;
      int64_t id = 0;
      ber::Element op;
      if (top.Enter(ber::kSequence, body) && body.ReadInteger(ber::kInteger, id) && body.Next(op)) {
        tags.push_back(op.tag);
      } else {
        tags.push_back(-1);
      }
    }
    return tags;
  }

  std::vector<Bytes> sent;

 private:
  std::vector<Bytes> answers_;
  size_t chunk_;
  long end_;
  size_t answered_ = 0;
  Bytes pending_;
};

constexpr int kBind = 0x60;
constexpr int kSearch = 0x63;
constexpr int kUnbind = 0x42;

ldap::SearchRequest Search() {
  ldap::SearchRequest search;
  search.base = "dc=x";
  search.filter = "(objectclass=Computer)";
  return search;
}

std::vector<std::string> Names(const ldap::SearchOutcome& outcome) {
  std::vector<std::string> names;
  for (const ldap::Entry& entry : outcome.entries) {
    const bool valued = !entry.attributes.empty() && !entry.attributes[0].values.empty();
    names.push_back(valued ? entry.attributes[0].values[0] : "(no value)");
  }
  return names;
}

using Strings = std::vector<std::string>;

TEST(LdapClient, BindSearchUnbindWhateverTheReadSizes) {
  for (size_t chunk : {size_t{1}, size_t{5}, size_t{64 * 1024}}) {
    ScriptedServer server({BindResponse(0), Join({Entry(2, "PC-01"), Entry(2, "PC-02"), SearchDone(0)})},
                          chunk);
    const ldap::SearchOutcome outcome = ldap::BindAndSearch(server, "cn=reader", "pw", Search());
    EXPECT_EQ(outcome.bindResult, 0);
    EXPECT_EQ(outcome.searchResult, 0);
    EXPECT_EQ(Names(outcome), (Strings{"PC-01", "PC-02"})) << chunk;
    EXPECT_EQ(server.SentOperations(), (std::vector<int>{kBind, kSearch, kUnbind}));
    ASSERT_EQ(server.sent.size(), 3u);
    EXPECT_EQ(server.sent[0], ldap::BuildBindRequest(1, "cn=reader", "pw"));
    Bytes search;
    ASSERT_TRUE(ldap::BuildSearchRequest(2, Search(), search));
    EXPECT_EQ(server.sent[1], search);
  }
}

TEST(LdapClient, RefusedBindStillSearches) {
  ScriptedServer server({BindResponse(49), SearchDone(53)}, 1024);
  const ldap::SearchOutcome outcome = ldap::BindAndSearch(server, "cn=reader", "wrong", Search());
  EXPECT_EQ(outcome.bindResult, 49);
  EXPECT_EQ(outcome.searchResult, 53);
  EXPECT_TRUE(outcome.entries.empty());
  EXPECT_EQ(server.SentOperations(), (std::vector<int>{kBind, kSearch, kUnbind}));
}

TEST(LdapClient, BrokenAnswersKeepTheEntriesReadSoFar) {
  const Bytes second = Entry(2, "PC-02");
  const Bytes halfEntry(second.begin(), second.begin() + static_cast<std::ptrdiff_t>(second.size() / 2));
  const Bytes notAMessage = {0x04, 0x03, 'a', 'b', 'c'};
  const Bytes badInside = Message(2, 0x64, [](ber::Writer& w) { w.Integer(1); });
  const Bytes tooLong = {0x30, 0x84, 0x7F, 0x00, 0x00, 0x00};
  struct Case {
    const char* what;
    Bytes answer;
    long end;
  };
  const Case cases[] = {
      {"connection closed inside an entry", Join({Entry(2, "PC-01"), halfEntry}), 0},
      {"read timed out inside an entry", Join({Entry(2, "PC-01"), halfEntry}), -1},
      {"connection closed before the result", Join({Entry(2, "PC-01")}), 0},
      {"not a message", Join({Entry(2, "PC-01"), notAMessage, Entry(2, "PC-03"), SearchDone(0)}), 0},
      {"entry of the wrong shape", Join({Entry(2, "PC-01"), badInside, Entry(2, "PC-03"), SearchDone(0)}), 0},
      {"message over the size limit", Join({Entry(2, "PC-01"), tooLong, Entry(2, "PC-03"), SearchDone(0)}),
       0},
  };
  for (const Case& c : cases) {
    ScriptedServer server({BindResponse(0), c.answer}, 3, c.end);
    const ldap::SearchOutcome outcome = ldap::BindAndSearch(server, "u", "p", Search());
    EXPECT_EQ(Names(outcome), Strings{"PC-01"}) << c.what;
    EXPECT_EQ(outcome.searchResult, -1) << c.what;
    EXPECT_EQ(server.SentOperations().back(), kUnbind) << c.what;
  }
}

TEST(LdapClient, AnswerPastItsLimitsKeepsTheEntriesReadSoFar) {
  std::vector<Bytes> entries;
  for (int i = 0; i < 50; ++i) entries.push_back(Entry(2, "PC-" + std::to_string(100 + i)));
  Bytes answer;
  for (const Bytes& entry : entries) answer.insert(answer.end(), entry.begin(), entry.end());
  const Bytes done = SearchDone(0);
  answer.insert(answer.end(), done.begin(), done.end());
  const size_t bind = BindResponse(0).size(), entry = entries[0].size();

  struct Case {
    const char* what;
    ldap::AnswerLimits limits;
    size_t names;
    int32_t result;
  };
  const Case cases[] = {
      {"defaults", {}, 50, 0},
      {"three entries", {1 << 20, 3}, 3, -1},
      {"bytes for the bind and ten entries", {bind + 10 * entry, 1000}, 10, -1},
      {"a byte short of the eleventh entry", {bind + 11 * entry - 1, 1000}, 10, -1},
      {"bytes for everything", {bind + answer.size(), 1000}, 50, 0},
      {"not even the bind answer", {bind - 1, 1000}, 0, -1},
  };
  for (const Case& c : cases) {
    for (size_t chunk : {size_t{7}, size_t{64 * 1024}}) {
      ScriptedServer server({BindResponse(0), answer}, chunk);
      const ldap::SearchOutcome outcome = ldap::BindAndSearch(server, "u", "p", Search(), c.limits);
      const Strings names = Names(outcome);
      ASSERT_EQ(names.size(), c.names) << c.what << ", chunk " << chunk;
      for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], "PC-" + std::to_string(100 + i));
      EXPECT_EQ(outcome.searchResult, c.result) << c.what;
      EXPECT_EQ(server.SentOperations().back(), kUnbind) << c.what;
    }
  }
}

// What decoded entries hold: their texts beyond what a string keeps in itself, and every slot of their
// vectors.
size_t HeldBytes(const ldap::Entry& entry) {
  const size_t inPlace = std::string().capacity();
  auto text = [inPlace](const std::string& s) { return s.capacity() > inPlace ? s.capacity() + 1 : 0; };
  size_t held = text(entry.dn) + entry.attributes.capacity() * sizeof(ldap::Attribute);
  for (const ldap::Attribute& attribute : entry.attributes) {
    held += text(attribute.name) + attribute.values.capacity() * sizeof(std::string);
    for (const std::string& value : attribute.values) held += text(value);
  }
  return held;
}

size_t HeldBytes(const std::vector<ldap::Entry>& entries) {
  size_t held = entries.capacity() * sizeof(ldap::Entry);
  for (const ldap::Entry& entry : entries) held += HeldBytes(entry);
  return held;
}

// Empty values cost the server two bytes each and the decoded entry a string each; so do empty attributes:
// the entries stop at what they may hold in memory, well inside the bytes the answer may take.
TEST(LdapClient, EntriesStopAtWhatTheyMayHold) {
  constexpr int kValues = 100000;
  const Bytes emptyValues = ldap_test::EntryWithAttribute(2, "cn=big,dc=x", "cn", [](ber::Writer& w) {
    const size_t values = w.Begin(ber::kSet);
    for (int i = 0; i < kValues; ++i) w.OctetString("");
    w.End(values);
  });
  const Bytes emptyAttributes = Message(2, 0x64, [](ber::Writer& w) {
    w.OctetString("cn=big,dc=x");
    const size_t list = w.Begin(ber::kSequence);
    for (int i = 0; i < kValues / 4; ++i) {
      const size_t partial = w.Begin(ber::kSequence);
      w.OctetString("cn");
      const size_t values = w.Begin(ber::kSet);
      w.End(values);
      w.End(partial);
    }
    w.End(list);
  });
  constexpr size_t kHeld = 1024 * 1024;
  for (const Bytes& big : {emptyValues, emptyAttributes}) {
    ASSERT_LT(big.size(), kHeld / 4);  // bytes the answer may well take
    const Bytes answer = Join({Entry(2, "PC-01"), big, Entry(2, "PC-03"), SearchDone(0)});
    ScriptedServer bounded({BindResponse(0), answer}, 64 * 1024);
    const ldap::SearchOutcome cut = ldap::BindAndSearch(bounded, "u", "p", Search(), {1 << 20, 1000, kHeld});
    EXPECT_EQ(Names(cut), Strings{"PC-01"});
    EXPECT_EQ(cut.searchResult, -1);
    EXPECT_LE(HeldBytes(cut.entries), kHeld);
    EXPECT_EQ(bounded.SentOperations().back(), kUnbind);
    // With room to hold it, the same answer comes whole.
    ScriptedServer roomy({BindResponse(0), answer}, 64 * 1024);
    const ldap::SearchOutcome whole =
        ldap::BindAndSearch(roomy, "u", "p", Search(), {1 << 20, 1000, 64 * kHeld});
    EXPECT_EQ(whole.searchResult, 0);
    ASSERT_EQ(whole.entries.size(), 3u);
    EXPECT_GT(HeldBytes(whole.entries), kHeld);
  }
}

// What an entry holds is counted exactly as it is made: one byte less than it needs and it is refused.
TEST(LdapClient, AnEntryIsRefusedOnlyPastItsHolding) {
  const Bytes entry = ldap_test::EntryWithAttribute(2, "cn=a long distinguished name,dc=example,dc=org",
                                                    "description", [](ber::Writer& w) {
                                                      const size_t values = w.Begin(ber::kSet);
                                                      w.OctetString("");
                                                      w.OctetString(std::string(100, 'v'));
                                                      w.OctetString("short");
                                                      w.End(values);
                                                    });
  ldap::Message m;
  ASSERT_TRUE(ldap::ParseMessage(entry.data(), entry.size(), m));
  const size_t needs = sizeof(ldap::Entry) + HeldBytes(m.entry);  // the entry's own slot is counted too
  size_t left = needs;
  ASSERT_TRUE(ldap::ParseMessage(entry.data(), entry.size(), m, &left));
  EXPECT_EQ(left, 0u);
  left = needs - 1;
  EXPECT_FALSE(ldap::ParseMessage(entry.data(), entry.size(), m, &left));
}

TEST(LdapClient, OnlyTheSearchsOwnAnswersCount) {
  const Bytes reference = Message(2, 0x73, [](ber::Writer& w) { w.OctetString("ldap://other/"); });
  ScriptedServer server({Join({Entry(9, "EARLY"), BindResponse(0)}),
                         Join({Entry(2, "PC-01"), Entry(5, "STRAY"), reference, Response(7, 0x65, 0),
                               Entry(2, "PC-02"), SearchDone(0), Entry(2, "AFTER")})},
                        64);
  const ldap::SearchOutcome outcome = ldap::BindAndSearch(server, "u", "p", Search());
  EXPECT_EQ(Names(outcome), (Strings{"PC-01", "PC-02"}));
  EXPECT_EQ(outcome.searchResult, 0);
}

TEST(LdapClient, DisconnectNoticeEndsTheConversation) {
  const Bytes notice = Response(0, 0x78, 52);
  ScriptedServer server(
      {BindResponse(0), Join({Entry(2, "PC-01"), notice, Entry(2, "PC-02"), SearchDone(0)})}, 64);
  const ldap::SearchOutcome outcome = ldap::BindAndSearch(server, "u", "p", Search());
  EXPECT_EQ(Names(outcome), Strings{"PC-01"});

  ScriptedServer early({notice}, 64);
  const ldap::SearchOutcome none = ldap::BindAndSearch(early, "u", "p", Search());
  EXPECT_EQ(none.bindResult, -1);
  EXPECT_EQ(early.SentOperations(), (std::vector<int>{kBind, kUnbind}));
}

TEST(LdapClient, NoBindAnswerMeansNoSearch) {
  for (long end : {0L, -1L}) {
    ScriptedServer server({}, 64, end);
    const ldap::SearchOutcome outcome = ldap::BindAndSearch(server, "u", "p", Search());
    EXPECT_EQ(outcome.bindResult, -1);
    EXPECT_TRUE(outcome.entries.empty());
    EXPECT_EQ(server.SentOperations(), (std::vector<int>{kBind, kUnbind})) << end;
  }
}

TEST(LdapClient, FilterThatIsNotAFilterSendsNoSearch) {
  ldap::SearchRequest search = Search();
  search.filter = "(cn=a";
  ScriptedServer server({BindResponse(0), SearchDone(0)}, 64);
  const ldap::SearchOutcome outcome = ldap::BindAndSearch(server, "u", "p", search);
  EXPECT_EQ(outcome.bindResult, 0);
  EXPECT_EQ(outcome.searchResult, -1);
  EXPECT_EQ(server.SentOperations(), (std::vector<int>{kBind, kUnbind}));
}

}  // namespace
