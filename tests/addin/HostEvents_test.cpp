// The host's event queue as the platform keeps it, and events raised by the add-in reaching it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "binding/portable/HostText.h"
#include "host/lib/EmulatedHost.h"
#include "tests/support/TestSupport.h"

using namespace v8abi;

namespace {

bool Post(host::Connection& c, const std::wstring& data) {
  Iface conn = c.Interface();
  HostString source = ToHostString(L"SRC"), name = ToHostString(L"EV"), text = ToHostString(data);
  return TableOf<ConnectionTable>(conn).ExternalEvent(conn, source.data(), name.data(), text.data());
}

TEST(HostEventQueue, HoldsOneUnhandledEventUntilRaisedAndRefusesBeyondItsDepth) {
  host::Connection c;
  EXPECT_TRUE(Post(c, L"first"));
  EXPECT_FALSE(Post(c, L"second")) << "depth 1: the second waiting event is refused";
  EXPECT_EQ(c.Refused(), 1u);
  EXPECT_TRUE(c.Delivered().empty()) << "nothing reaches the script outside the message loop";
  c.Deliver();
  ASSERT_EQ(c.Delivered().size(), 1u);
  EXPECT_EQ(c.Delivered()[0].data, L"first");

  Iface conn = c.Interface();
  EXPECT_TRUE(TableOf<ConnectionTable>(conn).SetEventBufferDepth(conn, 3));
  EXPECT_EQ(TableOf<ConnectionTable>(conn).GetEventBufferDepth(conn), 3);
  for (const wchar_t* d : {L"a", L"b", L"c"}) EXPECT_TRUE(Post(c, d));
  EXPECT_FALSE(Post(c, L"d"));
}

// A depth below 1 would refuse every event: the queue keeps room for one.
TEST(HostEventQueue, ADepthBelowOneIsTakenAsOne) {
  for (const int32_t depth : {0, -1, INT32_MIN}) {
    host::Connection c;
    Iface conn = c.Interface();
    auto setDepth = TableOf<ConnectionTable>(conn).SetEventBufferDepth;
    auto getDepth = TableOf<ConnectionTable>(conn).GetEventBufferDepth;
    ASSERT_TRUE(setDepth(conn, 3));
    EXPECT_TRUE(setDepth(conn, depth));
    EXPECT_EQ(getDepth(conn), 1) << "depth " << depth;
    EXPECT_EQ(c.Depth(), 1) << "depth " << depth;
    EXPECT_TRUE(Post(c, L"first")) << "depth " << depth;
    EXPECT_FALSE(Post(c, L"second")) << "depth " << depth;
    c.Deliver();
    ASSERT_EQ(c.Delivered().size(), 1u);
    EXPECT_EQ(c.Delivered()[0].data, L"first");
  }
}

TEST(HostEventQueue, AcceptsEventsFromOtherThreadsWhileTheLoopRuns) {
  host::EmulatedHost h;
  std::thread poster([&] {
    for (int i = 0; i < 200; ++i) Post(h.HostConnection(), std::to_wstring(i));
  });
  poster.join();
  auto last = h.WaitForEvent([](const host::Event& e) { return e.data == L"199"; }, 5000);
  ASSERT_TRUE(last.has_value());
  std::vector<host::Event> events = h.Events();
  ASSERT_EQ(events.size(), 200u);
  for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].data, std::to_wstring(i));
}

TEST(AddInEvents, InitRaisesTheQueueSoABurstArrivesWhole) {
  host::EmulatedHost h;
  EXPECT_EQ(h.HostConnection().Depth(), 1000);
  h.Call(L"IMAPCreate");
  // Alerts are raised on the host's thread during the call, before the loop can deliver any of them.
  for (int i = 0; i < 300; ++i) h.Call(L"IMAPSendAlert", {host::A(L"alert " + std::to_wstring(i))});
  h.Pump(100);
  std::vector<host::Event> events = h.Events();
  ASSERT_EQ(events.size(), 300u);
  EXPECT_EQ(h.HostConnection().Refused(), 0u);
  EXPECT_EQ(events[0].source, L"NET_DLL");
  EXPECT_EQ(events[0].name, L"IMAP_MSG");
  EXPECT_EQ(events[299].data, L"alert 299");
}

using testing_support::Signal;

// A connection that counts what comes into it and can hold the first event inside ExternalEvent until
// the test lets it go.
class HoldingConnection {
 public:
  explicit HoldingConnection(bool holdFirst) : holdFirst_(holdFirst) {
    connection.onExternalEvent = [this](const host::Event& e) {
      const bool first = calls_.fetch_add(1) == 0;
      if (e.data == L"later") later_.Set();
      if (first && holdFirst_) {
        inside_.Set();
        release_.Wait(20000);
      }
    };
  }
  bool WaitInside() { return inside_.Wait(10000); }
  bool WaitLater() { return later_.Wait(10000); }
  void Release() { release_.Set(); }
  int Calls() const { return calls_; }

  host::Connection connection;

 private:
  const bool holdFirst_;
  std::atomic<int> calls_{0};
  Signal inside_, release_, later_;
};

void SendTo(uint16_t port, const char* text) {
  ASSERT_TRUE(testing_support::SendLoopbackDatagram(port, text)) << "to port " << port;
}

// Runs last in this program: its listener keeps the add-in loaded until the process ends.
TEST(AddInEvents, WithdrawingAConnectionWaitsForThePostInsideItAndNoneGoesThroughItAfterwards) {
  host::EmulatedHost h;
  // A listener's events are posted from a thread of the add-in's own, as the watchers' are.
  const host::Result created = h.Call(L"UDPCreate", {host::A(int32_t{0})});
  ASSERT_GT(created.integer, 0);
  const uint16_t port = static_cast<uint16_t>(created.integer);

  std::vector<std::unique_ptr<HoldingConnection>> connections;
  std::vector<Iface> objects;  // destroyed in the reverse order, the one published first
  auto publish = [&](HoldingConnection& c) { objects.push_back(h.CreateObject(c.connection)); };

  struct Withdrawal {
    const char* what;
    // Withdraws the held connection; publishes `next` (or leaves it for the test to publish).
    std::function<void(HoldingConnection& next)> run;
    bool publishesNext;
  };
  const Withdrawal withdrawals[] = {
      {"the object is destroyed",
       [&](HoldingConnection&) {
         Iface object = objects.back();
         objects.pop_back();
         h.DestroyObject(object);
       },
       false},
      {"a later Init replaces it", [&](HoldingConnection& next) { publish(next); }, true},
  };
  for (const Withdrawal& w : withdrawals) {
    SCOPED_TRACE(w.what);
    connections.push_back(std::make_unique<HoldingConnection>(true));
    HoldingConnection& held = *connections.back();
    connections.push_back(std::make_unique<HoldingConnection>(false));
    HoldingConnection& next = *connections.back();
    publish(held);
    SendTo(port, "held");
    ASSERT_TRUE(held.WaitInside()) << "no post reached the connection";

    std::atomic<bool> withdrawn{false};
    std::thread withdrawing([&] {
      w.run(next);
      withdrawn = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(withdrawn) << "withdrawal returned while a post was still inside the connection";
    held.Release();
    withdrawing.join();

    if (!w.publishesNext) publish(next);
    SendTo(port, "later");
    EXPECT_TRUE(next.WaitLater()) << "the event after the withdrawal went nowhere";
    EXPECT_EQ(held.Calls(), 1) << "an event went through the withdrawn connection";
  }
  while (!objects.empty()) {
    h.DestroyObject(objects.back());
    objects.pop_back();
  }
}

}  // namespace
