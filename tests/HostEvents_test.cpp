// The host's event queue as the platform keeps it, and events raised by the add-in reaching it.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "host/lib/EmulatedHost.h"

using namespace v8abi;

namespace {

bool Post(host::Connection& c, const wchar_t* data) {
  Iface conn = c.Interface();
  return TableOf<ConnectionTable>(conn).ExternalEvent(conn, const_cast<WChar*>(L"SRC"),
                                                      const_cast<WChar*>(L"EV"), const_cast<WChar*>(data));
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
    for (int i = 0; i < 200; ++i) Post(h.HostConnection(), std::to_wstring(i).c_str());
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

}  // namespace
