// The main and the background timer as a script sees them: events that arrive through the host's
// message loop, the interval property, and the blocking delay. On Windows the timers are window timers of
// the host's thread; on Linux a thread of the add-in's own counts them down.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "binding/portable/HostText.h"
#include "host/lib/EmulatedHost.h"
#if defined(_WIN32)
#include "tests/support/win/HighAddresses.h"
#endif

namespace {

using host::A;
using Clock = std::chrono::steady_clock;

constexpr wchar_t kMain[] = L"MAIN_TIMER_EVENT";
constexpr wchar_t kBack[] = L"BACK_TIMER_EVENT";
constexpr wchar_t kInterval[] = L"PropertyMainTimerInterval";

#if defined(_WIN32)
// On 64-bit Windows every block lies above 4 GB, so that a timer's pointer kept in 32 bits shows here.
const bool kHighAddresses = testing_support::AllocateAbove4GB();

// The hidden message window that carries a timer's system timer; its text is the timer's name. Other test
// programs running beside this one have such windows too.
HWND TimerWindow(const char* name) {
  HWND window = nullptr;
  while ((window = FindWindowExA(HWND_MESSAGE, window, "TMainTimer", name)) != nullptr) {
    if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) return window;
  }
  return nullptr;
}
#else
// The threads of this process.
size_t ThreadCount() {
  size_t count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.' ? 1 : 0;
    closedir(tasks);
  }
  return count;
}

// The thread count once it holds still: a thread of an earlier case may still be leaving.
size_t SettledThreadCount() {
  size_t count = ThreadCount();
  for (int same = 0, i = 0; same < 3 && i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const size_t now = ThreadCount();
    same = now == count ? same + 1 : 0;
    count = now;
  }
  return count;
}

// The thread count once it has come down to `expected`, or after two seconds: a joined thread may stay
// listed a moment after the join returns.
size_t ThreadCountAfterEnd(size_t expected) {
  size_t count = ThreadCount();
  for (int i = 0; i < 200 && count > expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    count = ThreadCount();
  }
  return count;
}
#endif

// Ends the program when what it guards has not finished in time. A stop that never wakes the timers'
// thread hangs in the library's unload, which holds the loader's lock: no later test could load the
// library, so the program fails at once, within seconds rather than at the run's time-out.
class Deadline {
 public:
  Deadline(std::string what, std::chrono::seconds limit)
      : thread_([this, what = std::move(what), limit] {
          std::unique_lock<std::mutex> guard(lock_);
          if (!over_.wait_for(guard, limit, [this] { return done_; })) {
            std::fprintf(stderr, "FAILED: %s did not end within %lld s\n", what.c_str(),
                         static_cast<long long>(limit.count()));
            std::fflush(stderr);
            std::_Exit(1);
          }
        }) {}
  ~Deadline() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      done_ = true;
    }
    over_.notify_all();
    thread_.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  std::mutex lock_;
  std::condition_variable over_;
  bool done_ = false;
  std::thread thread_;
};

// Long enough for a loaded machine; a stop that waits for a tick that never comes waits for ever.
constexpr std::chrono::seconds kStopLimit{15};

class Timers : public ::testing::Test {
 protected:
  // The host's end unloads the library and stops the timers, whatever state the test left them in.
  void TearDown() override {
    stopping_ = std::make_unique<Deadline>(
        std::string("unloading the library after ") +
            ::testing::UnitTest::GetInstance()->current_test_info()->name(),
        kStopLimit);
  }

  std::vector<host::Event> Named(const wchar_t* name, size_t from = 0) const {
    std::vector<host::Event> out;
    std::vector<host::Event> all = host.Events();
    for (size_t i = from; i < all.size(); ++i) {
      if (all[i].name == name) out.push_back(all[i]);
    }
    return out;
  }
  // Pumps until `count` events of that name have arrived after event number `from`.
  std::vector<host::Event> Await(const wchar_t* name, size_t count, size_t from = 0, int timeoutMs = 10000) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Named(name, from).size() < count && Clock::now() < end) host.Pump(10);
    return Named(name, from);
  }
  host::Result Interval() { return host.GetProperty(kInterval); }
  size_t Mark() const { return host.Events().size(); }

  std::unique_ptr<Deadline> stopping_;  // ends after the host
  host::EmulatedHost host;
};

TEST_F(Timers, MainTimerPostsItsIntervalOnEveryTick) {
  std::mutex lock;
  std::set<std::thread::id> posters;
  host.HostConnection().onExternalEvent = [&](const host::Event&) {
    std::lock_guard<std::mutex> guard(lock);
    posters.insert(std::this_thread::get_id());
  };
  host::Result r = host.Call(L"SetTimer", {A(40), A(0)});
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.IsEmpty());
#if defined(_WIN32)
  HWND window = TimerWindow("MT");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());
  EXPECT_FALSE(IsWindowVisible(window));
#endif
  EXPECT_TRUE(host.Events().empty()) << "ticks come only through the message loop";

  std::vector<host::Event> ticks = Await(kMain, 3);
  ASSERT_EQ(ticks.size(), 3u);
  for (const host::Event& e : ticks) {
    EXPECT_EQ(e.source, L"NET_DLL");
    EXPECT_EQ(e.data, L"40");
  }
  EXPECT_TRUE(Named(kBack).empty());
  EXPECT_EQ(Interval().integer, 40);
  host.SetProperty(kInterval, A(0));
  host.HostConnection().onExternalEvent = nullptr;
  // Windows: a window timer of the host's thread, posting from there. Linux: one thread of the add-in's
  // own, not the host's.
  std::lock_guard<std::mutex> guard(lock);
  ASSERT_EQ(posters.size(), 1u);
#if defined(_WIN32)
  EXPECT_EQ(*posters.begin(), std::this_thread::get_id());
#else
  EXPECT_NE(*posters.begin(), std::this_thread::get_id());
#endif
}

TEST_F(Timers, DefaultsStartTheMainTimerWithThirtySeconds) {
  host.Call(L"Таймер");
  host::Result r = Interval();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.tag, static_cast<uint32_t>(v8abi::VTYPE_I4));
  EXPECT_EQ(r.integer, 30000);
#if defined(_WIN32)
  EXPECT_EQ(TimerWindow("BT"), nullptr);
#endif
}

TEST_F(Timers, ZeroIntervalForTheMainTimerChangesNothing) {
  host.Call(L"SetTimer", {A(0), A(0)});
#if defined(_WIN32)
  EXPECT_EQ(TimerWindow("MT"), nullptr) << "no timer is made";
#endif
  EXPECT_EQ(Interval().integer, 0);
  EXPECT_TRUE(host.SetProperty(kInterval, A(25)));
  EXPECT_EQ(Interval().integer, 0) << "no timer is made";

  host.Call(L"SetTimer", {A(50), A(0)});
#if defined(_WIN32)
  HWND running = TimerWindow("MT");
#endif
  host.Call(L"SetTimer", {A(0), A(0)});
#if defined(_WIN32)
  EXPECT_EQ(TimerWindow("MT"), running);
#endif
  EXPECT_EQ(Interval().integer, 50);
  std::vector<host::Event> ticks = Await(kMain, 2);
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_EQ(ticks[1].data, L"50");
}

TEST_F(Timers, NewMainTimerReplacesTheRunningOne) {
  host.Call(L"SetTimer", {A(100000), A(0)});
#if defined(_WIN32)
  HWND old = TimerWindow("MT");
#endif
  host.Call(L"SetTimer", {A(30), A(0)});
#if defined(_WIN32)
  HWND current = TimerWindow("MT");
  EXPECT_NE(current, old);
  EXPECT_FALSE(IsWindow(old)) << "the replaced timer is released";
#endif
  std::vector<host::Event> ticks = Await(kMain, 3);
  ASSERT_EQ(ticks.size(), 3u);
  for (const host::Event& e : ticks) EXPECT_EQ(e.data, L"30");
}

TEST_F(Timers, PropertyWithoutMainTimerReadsZeroAndIgnoresWrites) {
  host::Result r = Interval();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.tag, static_cast<uint32_t>(v8abi::VTYPE_I4));
  EXPECT_EQ(r.integer, 0);
  EXPECT_TRUE(host.SetProperty(kInterval, A(25)));
  EXPECT_EQ(Interval().integer, 0);
#if defined(_WIN32)
  EXPECT_EQ(TimerWindow("MT"), nullptr);
#endif
  host.Pump(200);
  EXPECT_TRUE(host.Events().empty());
}

TEST_F(Timers, PropertyStopsRestartsAndRetimesTheMainTimer) {
  host.Call(L"SetTimer", {A(30), A(0)});
  ASSERT_EQ(Await(kMain, 1).size(), 1u);
#if defined(_WIN32)
  HWND window = TimerWindow("MT");
#endif

  EXPECT_TRUE(host.SetProperty(L"ИнтервалТаймера", A(0)));
  EXPECT_EQ(Interval().integer, 0);
#if defined(_WIN32)
  EXPECT_EQ(TimerWindow("MT"), window) << "a stopped main timer stays in its slot";
#endif
  size_t stopped = Mark();
  host.Pump(300);
  EXPECT_TRUE(Named(kMain, stopped).empty());

  EXPECT_TRUE(host.SetProperty(kInterval, A(45)));
  EXPECT_EQ(Interval().integer, 45);
  std::vector<host::Event> ticks = Await(kMain, 2, stopped);
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_EQ(ticks[0].data, L"45") << "the next tick carries the new interval";

  EXPECT_TRUE(host.SetProperty(kInterval, A(0)));
  host.Call(L"SetTimer", {A(35), A(0)});
#if defined(_WIN32)
  EXPECT_NE(TimerWindow("MT"), window);
#endif
  size_t restarted = Mark();
  ticks = Await(kMain, 1, restarted);
  ASSERT_EQ(ticks.size(), 1u);
  EXPECT_EQ(ticks[0].data, L"35");
}

// The interval is the integer's 32 bits read unsigned: a negative number is a very long interval, shown
// back as the same negative number.
TEST_F(Timers, NegativeIntervalIsAVeryLongOneReadBackAsGiven) {
  const int32_t cases[] = {-5, -1, INT32_MIN};
  for (int32_t interval : cases) {
    host.Call(L"SetTimer", {A(interval), A(0)});
    EXPECT_EQ(Interval().integer, interval);
#if defined(_WIN32)
    EXPECT_NE(TimerWindow("MT"), nullptr);
#endif
  }
  EXPECT_TRUE(host.SetProperty(kInterval, A(-7)));
  EXPECT_EQ(Interval().integer, -7);
  host.Call(L"SetTimer", {A(-3), A(1)});
  host.Pump(200);
  EXPECT_TRUE(host.Events().empty());
}

TEST_F(Timers, BackgroundTimerFiresOnceReleasesItselfAndCanStartAgain) {
  host.Call(L"SetTimer", {A(40), A(1)});
#if defined(_WIN32)
  EXPECT_NE(TimerWindow("BT"), nullptr);
#endif
  EXPECT_EQ(Interval().integer, 0) << "the property is the main timer's";
  std::vector<host::Event> fired = Await(kBack, 1);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].source, L"NET_DLL");
  EXPECT_EQ(fired[0].data, L"40");
  host.Pump(300);
  EXPECT_EQ(Named(kBack).size(), 1u);
#if defined(_WIN32)
  EXPECT_EQ(TimerWindow("BT"), nullptr) << "released after its tick";
#endif
  EXPECT_TRUE(Named(kMain).empty());

  host.Call(L"SetTimer", {A(30), A(7)});
  fired = Await(kBack, 2);
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[1].data, L"30");
}

TEST_F(Timers, LaterBackgroundRequestCancelsThePendingOne) {
  struct Case {
    int32_t second;
    size_t events;
  };
  const Case cases[] = {{40, 1}, {0, 0}};  // an interval of 0 never fires
  for (const Case& c : cases) {
    size_t from = Mark();
    host.Call(L"SetTimer", {A(150), A(1)});
    host.Call(L"SetTimer", {A(c.second), A(1)});
    Await(kBack, c.events, from);
    host.Pump(400);
    std::vector<host::Event> fired = Named(kBack, from);
    ASSERT_EQ(fired.size(), c.events) << "second interval " << c.second;
    if (c.events == 1) {
      EXPECT_EQ(fired[0].data, L"40");
    }
  }
#if defined(_WIN32)
  EXPECT_NE(TimerWindow("BT"), nullptr) << "an interval of 0 stays pending";
#endif
}

TEST_F(Timers, BothTimersTickSideBySide) {
  host.Call(L"SetTimer", {A(50), A(0)});
  host.Call(L"SetTimer", {A(600), A(1)});
  ASSERT_EQ(Await(kBack, 1).size(), 1u);
  size_t afterBack = Mark();
  ASSERT_EQ(Await(kMain, 2, afterBack).size(), 2u) << "the main timer goes on after the background one";
  std::vector<host::Event> events = host.Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().name, kMain);
  EXPECT_EQ(Named(kBack).size(), 1u);
  for (const host::Event& e : Named(kMain)) EXPECT_EQ(e.data, L"50");
}

// The timers belong to the library, not to an object: a second object's SetTimer replaces the first
// object's main timer, and ticks go through the connection initialised last.
TEST_F(Timers, SecondObjectReplacesTheMainTimerOfTheFirst) {
  host.Call(L"SetTimer", {A(100000), A(0)});
#if defined(_WIN32)
  HWND first = TimerWindow("MT");
#endif
  host::Connection second;
  v8abi::Iface other = host.CreateObject(second);
  ASSERT_NE(other, nullptr);
  v8abi::Iface ext = static_cast<void**>(other) + 1;
  const int32_t setTimer =
      v8abi::TableOf<v8abi::LanguageExtenderTable>(ext).FindMethod(ext, ToHostString(L"SetTimer").c_str());
  v8abi::HostValue args[2] = {host.MakeValue(A(30)), host.MakeValue(A(0))};
  v8abi::HostValue result{};
  EXPECT_TRUE(v8abi::TableOf<v8abi::LanguageExtenderTable>(ext).CallAsFunc(ext, setTimer, &result, args, 2));
#if defined(_WIN32)
  EXPECT_FALSE(IsWindow(first));
#endif
  EXPECT_EQ(Interval().integer, 30) << "the first object sees the second's timer";

  const auto end = Clock::now() + std::chrono::seconds(10);
  while (second.Delivered().empty() && Clock::now() < end) {
    host.Pump(10);
    second.Deliver();
  }
  ASSERT_FALSE(second.Delivered().empty());
  EXPECT_EQ(second.Delivered()[0].name, kMain);
  EXPECT_EQ(second.Delivered()[0].data, L"30");
  host.SetProperty(kInterval, A(0));  // no tick may reach `second` once it is gone
  host.DestroyObject(other);
}

#if defined(_WIN32)
// The main timer's window can disappear under it; the system then refuses its timer. The property still
// takes the new interval, the timer stays in its slot without ticks, and a new SetTimer starts afresh.
TEST_F(Timers, RefusedSystemTimerLeavesAStoppedTimerInItsSlot) {
  host.Call(L"SetTimer", {A(100000), A(0)});
  HWND window = TimerWindow("MT");
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(DestroyWindow(window));
  EXPECT_TRUE(host.SetProperty(kInterval, A(30)));
  EXPECT_EQ(Interval().integer, 30);
  host.Pump(300);
  EXPECT_TRUE(host.Events().empty());

  host.Call(L"SetTimer", {A(30), A(0)});
  ASSERT_EQ(Await(kMain, 1).size(), 1u);
}
#endif

// Several missed intervals give one tick, handled when the delay is over.
TEST_F(Timers, SleepTimeHoldsTheTicksBackAndMissedIntervalsGiveOneTick) {
  host.Call(L"SetTimer", {A(100), A(0)});
  host::Result r = host.Call(L"SleepTime", {A(450)});
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.IsEmpty());
  EXPECT_TRUE(host.Events().empty());
  host.Pump(0);
  EXPECT_EQ(Named(kMain).size(), 1u);
}

// Zero and negative delays return at once: twenty of them in a row take less than a second, which leaves
// room for a loaded machine, while twenty waits of even the default's 100 ms would take two.
TEST_F(Timers, SleepTimeWaitsTheDelayAndNegativeDelaysNotAtAll) {
  struct Case {
    host::Arg delay;
    int atLeastMs;  // waiting cases: one call waits at least this long
    int calls;      // calls in a row
  };
  constexpr int kAtOnce = 20;
  const Case cases[] = {{host::Arg::Missing(), 100, 1},
                        {A(150), 150, 1},
                        {A(0), 0, kAtOnce},
                        {A(-1), 0, kAtOnce},
                        {A(INT32_MIN), 0, kAtOnce}};
  for (const Case& c : cases) {
    // A call that never returns must fail the test, not hang it.
    auto done = std::make_shared<std::promise<double>>();
    std::future<double> elapsed = done->get_future();
    std::thread caller([this, done, delay = c.delay, calls = c.calls] {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < calls; ++i) host.Call(L"Задержка", {delay});
      done->set_value(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    });
    if (elapsed.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      caller.detach();
      FAIL() << "SleepTime(" << c.delay.integer << ") does not return";
    }
    caller.join();
    const double ms = elapsed.get();
    if (c.calls == 1) {
      EXPECT_GE(ms, c.atLeastMs - 1.0) << "delay " << c.delay.integer;
    } else {
      EXPECT_LT(ms, 1000.0) << c.calls << " delays of " << c.delay.integer << " waited";
    }
  }
}

// Unloading stops the timers at once whatever they wait for: nothing due, a tick far off, a background
// tick that never comes.
TEST(TimerLifetime, UnloadingStopsTheTimersAtOnceWhateverTheyWaitFor) {
  struct Case {
    const char* what;
    int32_t interval, mode;
    bool thenStopTheMain;  // through the property
  };
  const Case cases[] = {{"a stopped main timer", 30, 0, true},
                        {"a main timer's tick a long way off", 100000, 0, false},
                        {"a negative interval", -1, 0, false},
                        {"a background timer of 0", 0, 1, false}};
  for (const Case& c : cases) {
#if !defined(_WIN32)
    const size_t threads = SettledThreadCount();
#endif
    host::EmulatedHost h;
    h.Call(L"SetTimer", {A(c.interval), A(c.mode)});
    if (c.thenStopTheMain) {
      EXPECT_TRUE(h.SetProperty(kInterval, A(0)));
    }
    h.Pump(50);
#if !defined(_WIN32)
    EXPECT_EQ(ThreadCount(), threads + 1) << c.what << ": the timers' thread runs";
#endif
    h.DestroyMainObject();
    {
      const Deadline deadline(std::string("unloading the library with ") + c.what, kStopLimit);
      EXPECT_FALSE(h.UnloadLibrary()) << c.what;
    }
#if !defined(_WIN32)
    EXPECT_EQ(ThreadCountAfterEnd(threads), threads) << c.what << ": the timers' thread ended";
#endif
    EXPECT_TRUE(h.Events().empty()) << c.what;
  }
}

// The timers live as long as the library: unloading it takes them along (their windows on Windows, their
// thread on Linux), and nothing of it is left to receive a tick afterwards.
TEST(TimerLifetime, UnloadingTheLibraryTakesTheTimersAlong) {
#if !defined(_WIN32)
  const size_t threads = SettledThreadCount();
#endif
  {
    host::EmulatedHost h;
    h.Call(L"SetTimer", {A(20), A(0)});
    h.Call(L"SetTimer", {A(20), A(1)});
    h.Pump(60);
    h.Call(L"SetTimer", {A(20), A(1)});
#if defined(_WIN32)
    ASSERT_NE(TimerWindow("MT"), nullptr);
    ASSERT_NE(TimerWindow("BT"), nullptr);
#else
    EXPECT_EQ(ThreadCount(), threads + 1) << "one thread serves both timers";
#endif
    h.DestroyMainObject();
    EXPECT_FALSE(h.UnloadLibrary()) << "the timers do not keep the library loaded";
  }
#if defined(_WIN32)
  EXPECT_EQ(TimerWindow("MT"), nullptr);
  EXPECT_EQ(TimerWindow("BT"), nullptr);
  const ULONGLONG end = GetTickCount64() + 150;
  while (GetTickCount64() < end) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(5);
  }
#else
  EXPECT_EQ(ThreadCountAfterEnd(threads), threads) << "the timers' thread ended with the library";
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
#endif
  host::EmulatedHost again;
  again.Call(L"SetTimer", {A(20), A(1)});
  EXPECT_TRUE(again.WaitForEvent(kBack, 10000).has_value()) << "a fresh load makes timers as before";
}

}  // namespace
