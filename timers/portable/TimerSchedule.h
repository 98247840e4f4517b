// The main timer "MT" and the one-shot background timer "BT" as a schedule over a clock that the caller
// reads: what SetTimer and the interval property do to them, and which ticks come due when. The rules
// are those of the system's window timers that the Windows build uses: a period between 10 ms and
// 2^31 - 1 ms, missed periods giving one tick, and ticks waiting while the host's thread is held.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace timers {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// The system's window timer raises shorter periods to its minimum and cuts longer ones to its maximum.
constexpr uint32_t kMinimumPeriodMs = 10;
constexpr uint32_t kMaximumPeriodMs = 0x7FFFFFFF;
std::chrono::milliseconds PeriodOf(uint32_t interval);

enum class TimerName { Main, Back };

// One tick to post: its timer and the interval that the event carries.
struct Tick {
  TimerName timer;
  uint32_t interval;
  bool operator==(const Tick& other) const { return timer == other.timer && interval == other.interval; }
};

// "MAIN_TIMER_EVENT" or "BACK_TIMER_EVENT".
const wchar_t* TickEventName(TimerName timer);
// The interval's 32 bits read as a signed number, in decimal.
std::string TickData(uint32_t interval);

class TimerPair {
 public:
  // SetTimer: mode 0 is the main timer, which an interval of 0 leaves as it is; any other mode replaces
  // the background timer, which an interval of 0 leaves pending for ever.
  void Set(uint32_t interval, int32_t mode, TimePoint now);

  bool HasMain() const { return main_.present; }
  bool HasBack() const { return back_.present; }
  uint32_t MainInterval() const { return main_.present ? main_.interval : 0; }
  // The property: nothing without a main timer; the same interval changes nothing; another one restarts
  // the countdown, and 0 stops the ticks but keeps the timer.
  void SetMainInterval(uint32_t interval, TimePoint now);

  // The earliest moment at which Expire has something to do; nothing while no timer counts down.
  std::optional<TimePoint> NextDue() const;
  // The ticks due by `now`, earliest first. A main timer counts on from its due time; the background one
  // leaves its slot with its tick. While held, due ticks wait, at most one per timer.
  std::vector<Tick> Expire(TimePoint now);

  // The host's thread is held (a blocking delay): ticks wait until the last hold ends, and Resume gives
  // the ones that came due meanwhile.
  void Hold() { ++holds_; }
  std::vector<Tick> Resume(TimePoint now);
  bool Held() const { return holds_ > 0; }

 private:
  struct Timer {
    bool present = false;
    uint32_t interval = 0;
    bool counting = false;  // a period is running; `due` is its end
    TimePoint due{};
    bool waiting = false;  // came due while held
    TimePoint dueAt{};     // when it came due, for the order of waiting ticks
  };
  static void Start(Timer& timer, uint32_t interval, TimePoint now);
  std::vector<Tick> TakeWaiting();

  Timer main_;
  Timer back_;
  int holds_ = 0;
};

}  // namespace timers
