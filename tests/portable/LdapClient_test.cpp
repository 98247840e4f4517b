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
  for (const ldap::Entry& entry : outcome.entries) names.push_back(entry.attributes.at(0).values.at(0));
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
