// A long run keeps nothing of the events it has delivered when the host is told not to (as the console
// host is): the script still sees every one, in order.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "binding/WinHandles.h"
#include "host/lib/EmulatedHost.h"
#include "tests/support/TestSupport.h"

using host::A;

namespace {

TEST(HostEventLog, EventsNotKeptStillReachTheScriptAndLeaveNothingBehind) {
  host::EmulatedHost host;
  host::Connection& connection = host.HostConnection();
  connection.KeepDelivered(false);
  size_t seen = 0;
  connection.onDelivered = [&seen](const host::Event& e) {
    if (e.name == L"MAIN_TIMER_EVENT") ++seen;
  };
  ASSERT_TRUE(host.Call(L"SetTimer", {A(10), A(0)}).ok);
  size_t before = 0;
  for (int round = 0; round < 20; ++round) {
    host.Pump(100);
    EXPECT_TRUE(connection.Delivered().empty()) << "round " << round;
    EXPECT_GE(connection.DeliveredCount(), before);
    before = connection.DeliveredCount();
  }
  EXPECT_GT(seen, 20u);
  EXPECT_EQ(connection.DeliveredCount(), seen);
  EXPECT_EQ(connection.Refused(), 0u);
}

TEST(HostEventLog, EventsAreKeptUnlessToldOtherwise) {
  host::EmulatedHost host;
  ASSERT_TRUE(host.Call(L"SetTimer", {A(10), A(0)}).ok);
  ASSERT_TRUE(host.WaitForEvent(L"MAIN_TIMER_EVENT", 5000).has_value());
  host.Pump(200);
  EXPECT_EQ(host.Events().size(), host.HostConnection().DeliveredCount());
  host.HostConnection().KeepDelivered(false);
  EXPECT_TRUE(host.Events().empty()) << "what was kept goes too";
}

// The console host prints each event as it comes, with nothing kept.
TEST(HostEventLog, ConsoleHostPrintsEveryTickOfALongPump) {
  testing_support::TempDir dir;
  const std::wstring script = dir.Write(L"ticks.v8s", "SetTimer(10, 0)\npump 2000\n");
  const testing_support::ProgramRun run =
      testing_support::RunBuildProgram(L"v8host.exe", L"\"" + script + L"\"");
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
