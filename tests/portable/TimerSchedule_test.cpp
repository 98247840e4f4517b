#include "timers/portable/TimerSchedule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;
using timers::Tick;
using timers::TimePoint;
using timers::TimerName;
using timers::TimerPair;

const TimePoint T0{};
TimePoint At(int64_t ms) { return T0 + milliseconds(ms); }
Tick Main(uint32_t interval) { return {TimerName::Main, interval}; }
Tick Back(uint32_t interval) { return {TimerName::Back, interval}; }
using Ticks = std::vector<Tick>;

TEST(TimerSchedule, PeriodsAreThoseOfTheSystemsWindowTimer) {
  const std::vector<std::pair<uint32_t, int64_t>> cases = {{1, 10},
                                                           {9, 10},
                                                           {10, 10},
                                                           {40, 40},
                                                           {30000, 30000},
                                                           {0x7FFFFFFF, 0x7FFFFFFF},
                                                           {0xFFFFFFFF, 0x7FFFFFFF}};
  for (const auto& [interval, period] : cases) {
    EXPECT_EQ(timers::PeriodOf(interval), milliseconds(period)) << interval;
  }
}

TEST(TimerSchedule, EventsCarryTheirNameAndTheIntervalAsASignedNumber) {
  EXPECT_STREQ(timers::TickEventName(TimerName::Main), L"MAIN_TIMER_EVENT");
  EXPECT_STREQ(timers::TickEventName(TimerName::Back), L"BACK_TIMER_EVENT");
  EXPECT_EQ(timers::TickData(40), "40");
  EXPECT_EQ(timers::TickData(0), "0");
  EXPECT_EQ(timers::TickData(0xFFFFFFFF), "-1");
  EXPECT_EQ(timers::TickData(0x80000000), "-2147483648");
}

TEST(TimerSchedule, MainTimerTicksEveryPeriodAndMissedPeriodsGiveOneTick) {
  TimerPair t;
  EXPECT_FALSE(t.NextDue().has_value());
  t.Set(40, 0, T0);
  EXPECT_EQ(t.MainInterval(), 40u);
  EXPECT_EQ(t.NextDue(), At(40));
  EXPECT_EQ(t.Expire(At(39)), Ticks{});
  EXPECT_EQ(t.Expire(At(40)), Ticks{Main(40)});
  EXPECT_EQ(t.NextDue(), At(80)) << "counted on from its due time";
  EXPECT_EQ(t.Expire(At(85)), Ticks{Main(40)});
  EXPECT_EQ(t.NextDue(), At(120));
  EXPECT_EQ(t.Expire(At(1000)), Ticks{Main(40)}) << "twenty missed periods, one tick";
  EXPECT_EQ(t.NextDue(), At(1040));
}

TEST(TimerSchedule, ZeroIntervalLeavesTheMainTimerAndNewOnesReplaceIt) {
  TimerPair t;
  t.Set(0, 0, T0);
  EXPECT_FALSE(t.HasMain());
  t.Set(50, 0, T0);
  t.Set(0, 0, At(20));
  EXPECT_EQ(t.MainInterval(), 50u);
  EXPECT_EQ(t.NextDue(), At(50));
  t.Set(30, 0, At(20));
  EXPECT_EQ(t.NextDue(), At(50)) << "30 from the replacement";
  EXPECT_EQ(t.Expire(At(50)), Ticks{Main(30)});
}

TEST(TimerSchedule, PropertyStopsRetimesAndIgnoresTheSameInterval) {
  TimerPair t;
  t.SetMainInterval(25, T0);
  EXPECT_FALSE(t.HasMain()) << "no timer, nothing to change";
  EXPECT_EQ(t.MainInterval(), 0u);

  t.Set(40, 0, T0);
  t.SetMainInterval(40, At(30));
  EXPECT_EQ(t.NextDue(), At(40)) << "the same interval keeps the countdown";
  t.SetMainInterval(0, At(30));
  EXPECT_TRUE(t.HasMain());
  EXPECT_EQ(t.MainInterval(), 0u);
  EXPECT_FALSE(t.NextDue().has_value());
  EXPECT_EQ(t.Expire(At(500)), Ticks{});
  t.SetMainInterval(70, At(500));
  EXPECT_EQ(t.NextDue(), At(570));
  EXPECT_EQ(t.Expire(At(570)), Ticks{Main(70)});
}

TEST(TimerSchedule, BackgroundTimerFiresOnceAndALaterRequestCancelsThePendingOne) {
  TimerPair t;
  t.Set(100, 1, T0);
  t.Set(40, 7, At(10));
  EXPECT_EQ(t.NextDue(), At(50));
  EXPECT_EQ(t.Expire(At(200)), Ticks{Back(40)}) << "only the second, once";
  EXPECT_FALSE(t.HasBack());
  EXPECT_EQ(t.Expire(At(400)), Ticks{});

  t.Set(40, 1, At(400));
  t.Set(0, 1, At(410));
  EXPECT_TRUE(t.HasBack()) << "an interval of 0 stays pending";
  EXPECT_FALSE(t.NextDue().has_value());
  EXPECT_EQ(t.Expire(At(100000)), Ticks{});
  EXPECT_EQ(t.MainInterval(), 0u) << "the property is the main timer's";
}

TEST(TimerSchedule, BothTimersComeDueInTheOrderOfTheirDueTimes) {
  TimerPair t;
  t.Set(50, 0, T0);
  t.Set(20, 1, T0);
  EXPECT_EQ(t.NextDue(), At(20));
  EXPECT_EQ(t.Expire(At(60)), (Ticks{Back(20), Main(50)}));
}

TEST(TimerSchedule, HeldTicksWaitOnePerTimerAndComeInTheirOrderWhenTheLastHoldEnds) {
  TimerPair t;
  t.Set(20, 0, T0);
  t.Set(30, 1, T0);
  t.Hold();
  t.Hold();
  EXPECT_EQ(t.Expire(At(25)), Ticks{});
  EXPECT_EQ(t.Expire(At(200)), Ticks{});
  EXPECT_EQ(t.Resume(At(250)), Ticks{}) << "still held once";
  EXPECT_EQ(t.Resume(At(300)), (Ticks{Main(20), Back(30)}));
  EXPECT_FALSE(t.HasBack());
  EXPECT_EQ(t.Resume(At(300)), Ticks{}) << "not held";
  EXPECT_EQ(t.Expire(At(319)), Ticks{});
  EXPECT_EQ(t.Expire(At(320)), Ticks{Main(20)}) << "the countdown went on during the hold";
}

TEST(TimerSchedule, ATickThatComesDueDuringTheHoldsLastMomentsStillWaitsForIt) {
  TimerPair t;
  t.Set(100, 1, T0);
  t.Set(40, 0, At(30));
  t.Hold();
  EXPECT_EQ(t.Resume(At(150)), (Ticks{Main(40), Back(100)})) << "due at 70 and 100, seen only at the end";
}

}  // namespace
