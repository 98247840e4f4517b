// The main timer "MT", the one-shot background timer "BT", the main timer's interval property and the
// blocking delay on Linux. There is no message loop of the host's thread to carry window timers here, so
// one thread of the add-in's own counts down both timers (timers/portable/TimerSchedule) and posts
// their events. SleepTime holds the ticks back for its delay, as the host's sleeping thread would, so
// that missed periods still give one tick once the delay is over.
//
// The thread starts with the first SetTimer and is joined by ReleaseTimers when the library unloads; it
// never holds the library itself.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "services/HostEvents.h"
#include "timers/TimerHandlers.h"
#include "timers/portable/TimerSchedule.h"

namespace {

using timers::Clock;
using timers::Tick;

class TimerThread {
 public:
  TimerThread() = default;
  ~TimerThread() { Stop(); }
  TimerThread(const TimerThread&) = delete;
  TimerThread& operator=(const TimerThread&) = delete;

  void Set(uint32_t interval, int32_t mode) {
    std::lock_guard<std::mutex> guard(lock_);
    timers_.Set(interval, mode, Clock::now());
    StartLocked();
    wake_.notify_one();
  }

  uint32_t MainInterval() {
    std::lock_guard<std::mutex> guard(lock_);
    return timers_.MainInterval();
  }

  void SetMainInterval(uint32_t interval) {
    std::lock_guard<std::mutex> guard(lock_);
    timers_.SetMainInterval(interval, Clock::now());
    wake_.notify_one();
  }

  void Hold() {
    std::lock_guard<std::mutex> guard(lock_);
    timers_.Hold();
  }

  // Posts what came due during the hold, before the caller returns to the host.
  void Resume() {
    std::lock_guard<std::mutex> guard(lock_);
    Post(timers_.Resume(Clock::now()));
    wake_.notify_one();
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stopping_ = true;
      wake_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  // A thread that cannot be made leaves the timers in their slots without ticks.
  void StartLocked() {
    if (thread_.joinable() || stopping_) return;
    try {
      thread_ = std::thread(&TimerThread::Run, this);
    } catch (...) {
    }
  }

  void Run() {
    std::unique_lock<std::mutex> guard(lock_);
    while (!stopping_) {
      const std::optional<timers::TimePoint> due = timers_.NextDue();
      if (due) {
        wake_.wait_until(guard, *due);
      } else {
        wake_.wait(guard);
      }
      if (stopping_) break;
      try {
        Post(timers_.Expire(Clock::now()));
      } catch (...) {
        // Out of memory for the list of ticks: these are lost, the timers go on. Nothing may end the
        // host's process from this thread.
      }
    }
  }

  // Under the lock: once a call has stopped or replaced a timer, none of its ticks can still follow.
  static void Post(const std::vector<Tick>& ticks) {
    for (const Tick& tick : ticks) {
      try {
        PostHostEvent(kNetDllSource, timers::TickEventName(tick.timer), timers::TickData(tick.interval));
      } catch (...) {
        // Out of memory for the event's texts: the tick is lost, the timer goes on.
      }
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  timers::TimerPair timers_;
  bool stopping_ = false;
  std::thread thread_;
};

// Made by the first SetTimer and ended only by ReleaseTimers, never by the C++ run-time's exit sequence,
// which may come before the library's own end. Atomic for a delay called from another thread.
std::atomic<TimerThread*> Running{nullptr};

TimerThread& StartedTimers() {
  TimerThread* timers = Running.load();
  if (timers == nullptr) {
    timers = new TimerThread();
    Running.store(timers);
  }
  return *timers;
}

}  // namespace

void ReleaseTimers() {
  delete Running.exchange(nullptr);  // stops and joins the thread
}

namespace handlers {

void SetTimer(MethodCall& call) {
  const uint32_t interval = static_cast<uint32_t>(call.Integer(1));
  const int32_t mode = call.Integer(2);
  if (mode == 0 && interval == 0) return;  // a running main timer keeps running
  StartedTimers().Set(interval, mode);
}

void SleepTime(MethodCall& call) {
  const int32_t delay = call.Integer(1);
  TimerThread* timers = Running.load();
  if (timers != nullptr) timers->Hold();
  if (delay > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  } else {
    std::this_thread::yield();  // a delay of 0 gives up the rest of the time slice; negative ones too
  }
  if (timers != nullptr) timers->Resume();
}

bool PropertyMainTimerInterval(TV8UserObject* object, HostValue* value, bool isGet) {
  if (value == nullptr) return true;
  try {
    TimerThread* timers = Running.load();
    if (isGet) {
      SetResultInteger(object, value, timers != nullptr ? static_cast<int32_t>(timers->MainInterval()) : 0);
    } else if (timers != nullptr) {
      timers->SetMainInterval(static_cast<uint32_t>(ParamAsInteger(value)));
    }
  } catch (...) {
    // The host is told of success in every case.
  }
  return true;
}

}  // namespace handlers
