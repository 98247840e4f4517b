// A long run keeps nothing of the events it has delivered when the host is told not to (as the console
// host is): the script still sees every one, in order.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "binding/portable/HostText.h"
#include "host/lib/EmulatedHost.h"
#include "tests/support/TestSupport.h"

using host::A;

namespace {

// Posts `count` events through the host's connection from a thread of its own, one every 5 ms, as the
// add-in's threads do.
class Poster {
 public:
  Poster(host::Connection& connection, int count)
      : thread_([&connection, count] {
          v8abi::Iface conn = connection.Interface();
          HostString source = ToHostString(L"TEST"), name = ToHostString(L"TICK");
          for (int i = 0; i < count; ++i) {
            HostString data = ToHostString(std::to_wstring(i));
            v8abi::TableOf<v8abi::ConnectionTable>(conn).ExternalEvent(conn, source.data(), name.data(),
                                                                       data.data());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  ~Poster() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

TEST(HostEventLog, EventsNotKeptStillReachTheScriptInOrderAndLeaveNothingBehind) {
  host::EmulatedHost host;
  host::Connection& connection = host.HostConnection();
  connection.KeepDelivered(false);
  int next = 0;
  bool inOrder = true;
  connection.onDelivered = [&](const host::Event& e) {
    if (e.name != L"TICK") return;
    inOrder = inOrder && e.data == std::to_wstring(next);
    ++next;
  };
  const int posted = 300;
  Poster poster(connection, posted);
  size_t before = 0;
  for (int round = 0; round < 20; ++round) {
    host.Pump(100);
    EXPECT_TRUE(connection.Delivered().empty()) << "round " << round;
    EXPECT_GE(connection.DeliveredCount(), before);
    before = connection.DeliveredCount();
  }
  poster.Join();
  host.Pump(0);
  EXPECT_EQ(next, posted);
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(connection.DeliveredCount(), static_cast<size_t>(posted));
  EXPECT_EQ(connection.Refused(), 0u);
}

TEST(HostEventLog, EventsAreKeptUnlessToldOtherwise) {
  host::EmulatedHost host;
  { Poster poster(host.HostConnection(), 20); }
  ASSERT_TRUE(host.WaitForEvent([](const host::Event& e) { return e.data == L"19"; }, 5000).has_value());
  EXPECT_EQ(host.Events().size(), 20u);
  EXPECT_EQ(host.Events().size(), host.HostConnection().DeliveredCount());
  host.HostConnection().KeepDelivered(false);
  EXPECT_TRUE(host.Events().empty()) << "what was kept goes too";
}

// The console host prints each event as it comes, with nothing kept.
TEST(HostEventLog, ConsoleHostPrintsEveryTickOfALongPump) {
  testing_support::TempDir dir;
  const std::wstring script = dir.Write(L"ticks.v8s", "SetTimer(10, 0)\npump 2000\n");
  const testing_support::ProgramRun run =
      testing_support::RunBuildProgram(testing_support::kConsoleHost, L"\"" + script + L"\"");
  const std::string& output = run.output;
  EXPECT_EQ(run.exitCode, 0u) << output;
  size_t ticks = 0;
  for (size_t at = 0; (at = output.find("event NET_DLL MAIN_TIMER_EVENT \"10\"\n", at)) != std::string::npos;
       ++at) {
    ++ticks;
  }
  EXPECT_GT(ticks, 20u) << output;
}

}  // namespace
