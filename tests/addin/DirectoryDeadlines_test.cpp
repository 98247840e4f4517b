// A directory server that answers slowly, never, or without end cannot hold the caller: the connect, each
// read and the whole query give up, and an answer is taken only up to its limits. Fake servers on loopback
// run on threads of the test, with short time-outs given to the query.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "network/LdapConnection.h"
#include "network/Sockets.h"
#include "network/portable/Ber.h"
#include "network/portable/LdapMessages.h"

namespace {

// How long a fake server keeps at it before it gives up by itself; a query that outlasts it was not
// stopped by its own time-outs.
constexpr auto kServerPatience = std::chrono::milliseconds(20000);
using Clock = std::chrono::steady_clock;

ldap::SearchRequest Search() {
  ldap::SearchRequest search;
  search.base = "dc=corp,dc=local";
  search.filter = "(objectclass=Computer)";
  return search;
}

using Bytes = std::vector<uint8_t>;

Bytes LdapMessage(int32_t id, const std::function<void(ber::Writer&)>& operation) {
  ber::Writer w;
  const size_t message = w.Begin(ber::kSequence);
  w.Integer(id);
  operation(w);
  w.End(message);
  return w.Take();
}

Bytes BindResponse() {
  return LdapMessage(1, [](ber::Writer& w) {
    const size_t op = w.Begin(0x61);
    w.Enumerated(0);
    w.OctetString("");
    w.OctetString("");
    w.End(op);
  });
}

Bytes ComputerEntry(int n) {
  const std::string name = "PC-" + std::to_string(n);
  return LdapMessage(2, [&name](ber::Writer& w) {
    const size_t op = w.Begin(0x64);
    w.OctetString("cn=" + name + ",ou=PC,dc=corp,dc=local");
    const size_t attributes = w.Begin(ber::kSequence);
    const size_t attribute = w.Begin(ber::kSequence);
    w.OctetString("cn");
    const size_t values = w.Begin(ber::kSet);
    w.OctetString(name);
    w.End(values);
    w.End(attribute);
    w.End(attributes);
    w.End(op);
  });
}

bool SendAll(net::SocketHandle s, const Bytes& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    const long n = net::SendSome(s, bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Reads one request (or what of it the first read brings); false when the client closed or failed.
bool ReceiveRequest(net::SocketHandle s) {
  uint8_t request[256];
  return net::ReceiveSome(s, request, sizeof(request)) > 0;
}

// True once the peer has closed its side: reads what it sent until the end shows, without waiting.
bool PeerClosed(net::SocketHandle s) {
  for (;;) {
    if (net::WaitReadable(s, 0) != 1) return false;
    uint8_t buffer[512];
    if (net::ReceiveSome(s, buffer, sizeof(buffer)) <= 0) return true;
  }
}

// A server on a loopback port of its own that serves one connection on its thread with `serve`, which
// answers whether the client left before the server gave up.
class FakeServer {
 public:
  explicit FakeServer(std::function<bool(net::SocketHandle)> serve)
      : listener_(net::OpenSocket(SOCK_STREAM, IPPROTO_TCP)) {
    sockaddr_in local = net::MakeAddress(in_addr{}, 0);
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(local);
    if (bind(listener_.Get(), reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
        listen(listener_.Get(), 1) != 0 ||
        getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&local), &size) != 0) {
      return;
    }
    port_ = ntohs(local.sin_port);
    thread_ = std::thread([this, serve] {
      if (net::WaitReadable(listener_.Get(), static_cast<uint32_t>(kServerPatience.count())) != 1) return;
      net::Socket client(accept(listener_.Get(), nullptr, nullptr));
      if (client) clientLeftFirst_ = serve(client.Get());
    });
  }
  ~FakeServer() {
    if (thread_.joinable()) thread_.join();
  }
  uint16_t Port() const { return port_; }
  // Waits for the server's end: whether the client closed the connection before the server gave up.
  bool ClientLeftFirst() {
    if (thread_.joinable()) thread_.join();
    return clientLeftFirst_;
  }

 private:
  net::Socket listener_;
  uint16_t port_ = 0;
  std::thread thread_;
  bool clientLeftFirst_ = false;
};

// Runs `step` every `periodMs` until it fails or the client closes, for kServerPatienceMs at most.
bool UntilClientLeaves(net::SocketHandle s, uint32_t periodMs, const std::function<bool()>& step) {
  const Clock::time_point end = Clock::now() + kServerPatience;
  while (Clock::now() < end) {
    if (PeerClosed(s)) return true;
    if (!step()) return PeerClosed(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
  }
  return false;
}

class DirectoryDeadlines : public testing::Test {
 protected:
  net::SocketSession session_;
};

TEST_F(DirectoryDeadlines, ServerThatAcceptsAndNeverAnswersIsLeftAfterOneReadTimeOut) {
  FakeServer server([](net::SocketHandle s) { return UntilClientLeaves(s, 20, [] { return true; }); });
  ASSERT_NE(server.Port(), 0);
  const directory::Timeouts timeouts{2000, 300, 30000};
  const auto entries = directory::QueryDirectory("127.0.0.1", server.Port(), "u", "p", Search(), timeouts);
  EXPECT_TRUE(entries.empty());
  EXPECT_TRUE(server.ClientLeftFirst());
}

TEST_F(DirectoryDeadlines, ServerThatDribblesIsLeftAtTheQuerysDeadline) {
  // Every byte comes well within the read time-out; the message they make is never complete.
  FakeServer server([](net::SocketHandle s) {
    if (!ReceiveRequest(s)) return false;
    const Bytes start = {0x30, 0x82, 0x10, 0x00, 0x02, 0x01, 0x01};
    if (!SendAll(s, start)) return false;
    return UntilClientLeaves(s, 50, [s] { return SendAll(s, Bytes{0x04}); });
  });
  ASSERT_NE(server.Port(), 0);
  const directory::Timeouts timeouts{2000, 1000, 1500};
  const auto entries = directory::QueryDirectory("127.0.0.1", server.Port(), "u", "p", Search(), timeouts);
  EXPECT_TRUE(entries.empty());
  EXPECT_TRUE(server.ClientLeftFirst()) << "the query outlasted a server that never finished a message";
}

TEST_F(DirectoryDeadlines, DeadlineKeepsTheEntriesReceivedSoFar) {
  // Whole entries, one every 100 ms, and never the end of the search.
  FakeServer server([](net::SocketHandle s) {
    if (!ReceiveRequest(s) || !SendAll(s, BindResponse())) return false;
    if (!ReceiveRequest(s)) return false;
    int n = 0;
    return UntilClientLeaves(s, 100, [s, &n] { return SendAll(s, ComputerEntry(n++)); });
  });
  ASSERT_NE(server.Port(), 0);
  const directory::Timeouts timeouts{2000, 1000, 1500};
  const auto entries = directory::QueryDirectory("127.0.0.1", server.Port(), "u", "p", Search(), timeouts);
  EXPECT_TRUE(server.ClientLeftFirst());
  ASSERT_FALSE(entries.empty());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].attributes.at(0).values.at(0), "PC-" + std::to_string(i));
  }
}

TEST_F(DirectoryDeadlines, AnswerWithoutEndIsCutAtItsLimits) {
  const struct {
    const char* what;
    ldap::AnswerLimits limits;
  } cases[] = {
      {"size", {256 * 1024, 1000000}},
      {"count", {64 * 1024 * 1024, 500}},
  };
  for (const auto& c : cases) {
    // As many entries as the socket takes, as fast as it takes them.
    FakeServer server([](net::SocketHandle s) {
      if (!ReceiveRequest(s) || !SendAll(s, BindResponse())) return false;
      if (!ReceiveRequest(s)) return false;
      int n = 0;
      return UntilClientLeaves(s, 0, [s, &n] {
        Bytes burst;
        for (int i = 0; i < 100; ++i) {
          const Bytes entry = ComputerEntry(n++);
          burst.insert(burst.end(), entry.begin(), entry.end());
        }
        return SendAll(s, burst);
      });
    });
    ASSERT_NE(server.Port(), 0);
    const directory::Timeouts timeouts{2000, 5000, 60000};
    const auto entries =
        directory::QueryDirectory("127.0.0.1", server.Port(), "u", "p", Search(), timeouts, c.limits);
    EXPECT_TRUE(server.ClientLeftFirst()) << c.what;
    ASSERT_FALSE(entries.empty()) << c.what;
    EXPECT_LE(entries.size(), c.limits.maxEntries) << c.what;
    EXPECT_LE(entries.size() * ComputerEntry(0).size(), c.limits.maxBytes) << c.what;
    for (size_t i = 0; i < entries.size(); ++i) {
      ASSERT_EQ(entries[i].attributes.at(0).values.at(0), "PC-" + std::to_string(i)) << c.what;
    }
  }
}

TEST_F(DirectoryDeadlines, ConnectToAServerThatNeverAcceptsGivesUp) {
  // A listener whose queue of connections is full: the system drops further connection requests, and a
  // connect waits as on a host that does not answer.
  net::Socket listener(net::OpenSocket(SOCK_STREAM, IPPROTO_TCP));
  sockaddr_in local = net::MakeAddress(in_addr{}, 0);
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(local);
  ASSERT_EQ(bind(listener.Get(), reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
  ASSERT_EQ(listen(listener.Get(), 1), 0);
  ASSERT_EQ(getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&local), &size), 0);
  std::vector<net::Socket> queued;
  for (bool full = false; !full && queued.size() < 64;) {
    net::Socket s(net::OpenSocket(SOCK_STREAM, IPPROTO_TCP));
    net::SetBlocking(s.Get(), false);
    connect(s.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof(local));
    full = net::WaitWritable(s.Get(), 300) != 1;
    queued.push_back(std::move(s));
  }
  ASSERT_LT(queued.size(), 64u) << "the listener's queue never filled";

  // Should the connect wait on regardless, the listener closes after a while and it fails then.
  std::atomic<bool> closedByWatchdog{false};
  std::mutex lock;
  std::condition_variable signal;
  bool stop = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> hold(lock);
    if (!signal.wait_for(hold, kServerPatience, [&] { return stop; })) {
      closedByWatchdog = true;
      net::CloseSocket(listener.Release());
    }
  });
  const directory::Timeouts timeouts{500, 30000, 60000};
  const auto entries =
      directory::QueryDirectory("127.0.0.1", ntohs(local.sin_port), "u", "p", Search(), timeouts);
  {
    const std::lock_guard<std::mutex> hold(lock);
    stop = true;
  }
  signal.notify_all();
  watchdog.join();
  EXPECT_TRUE(entries.empty());
  EXPECT_FALSE(closedByWatchdog) << "the connect waited until the listener went away";
}

}  // namespace
