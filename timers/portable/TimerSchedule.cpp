#include "timers/portable/TimerSchedule.h"

#include <algorithm>
#include <utility>

namespace timers {

std::chrono::milliseconds PeriodOf(uint32_t interval) {
  return std::chrono::milliseconds(std::clamp(interval, kMinimumPeriodMs, kMaximumPeriodMs));
}

const wchar_t* TickEventName(TimerName timer) {
  return timer == TimerName::Main ? L"MAIN_TIMER_EVENT" : L"BACK_TIMER_EVENT";
}

std::string TickData(uint32_t interval) { return std::to_string(static_cast<int32_t>(interval)); }

void TimerPair::Start(Timer& timer, uint32_t interval, TimePoint now) {
  timer = Timer{};
  timer.present = true;
  timer.interval = interval;
  timer.counting = interval != 0;
  timer.due = now + PeriodOf(interval);
}

void TimerPair::Set(uint32_t interval, int32_t mode, TimePoint now) {
  if (mode == 0) {
    if (interval == 0) return;  // a running main timer keeps running
    Start(main_, interval, now);
  } else {
    Start(back_, interval, now);  // cancels a pending background tick
  }
}

void TimerPair::SetMainInterval(uint32_t interval, TimePoint now) {
  if (!main_.present || interval == main_.interval) return;
  Start(main_, interval, now);  // a tick that has not been handled yet is dropped with the old countdown
}

std::optional<TimePoint> TimerPair::NextDue() const {
  std::optional<TimePoint> next;
  for (const Timer* timer : {&main_, &back_}) {
    if (timer->counting && (!next || timer->due < *next)) next = timer->due;
  }
  return next;
}

std::vector<Tick> TimerPair::Expire(TimePoint now) {
  std::vector<std::pair<TimePoint, Tick>> due;
  if (main_.counting && main_.due <= now) {
    const TimePoint at = main_.due;
    const auto period = PeriodOf(main_.interval);
    main_.due += period;
    if (main_.due <= now) main_.due = now + period;  // missed periods give one tick
    if (Held()) {
      if (!main_.waiting) main_.dueAt = at;
      main_.waiting = true;
    } else {
      due.emplace_back(at, Tick{TimerName::Main, main_.interval});
    }
  }
  if (back_.counting && back_.due <= now) {
    const TimePoint at = back_.due;
    back_.counting = false;
    if (Held()) {
      back_.waiting = true;
      back_.dueAt = at;
    } else {
      due.emplace_back(at, Tick{TimerName::Back, back_.interval});
      back_ = Timer{};  // released with its one tick
    }
  }
  std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Tick> ticks;
  ticks.reserve(due.size());
  for (const auto& d : due) ticks.push_back(d.second);
  return ticks;
}

std::vector<Tick> TimerPair::Resume(TimePoint now) {
  if (holds_ == 0) return {};
  static_cast<void>(Expire(now));  // still held: what is due now waits with the rest
  if (--holds_ > 0) return {};
  return TakeWaiting();
}

std::vector<Tick> TimerPair::TakeWaiting() {
  const bool mainFirst = !back_.waiting || (main_.waiting && main_.dueAt <= back_.dueAt);
  std::vector<Tick> ticks;
  auto takeMain = [&] {
    if (!main_.waiting) return;
    main_.waiting = false;
    ticks.push_back({TimerName::Main, main_.interval});
  };
  auto takeBack = [&] {
    if (!back_.waiting) return;
    ticks.push_back({TimerName::Back, back_.interval});
    back_ = Timer{};
  };
  if (mainFirst) {
    takeMain();
    takeBack();
  } else {
    takeBack();
    takeMain();
  }
  return ticks;
}

}  // namespace timers
