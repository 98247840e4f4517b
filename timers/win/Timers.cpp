// The main timer "MT", the one-shot background timer "BT", the main timer's interval property and the
// blocking delay.
#include "timers/win/Timers.h"

#include "services/HostEvents.h"
#include "timers/TimerHandlers.h"

namespace {

constexpr char kTimerClass[] = "TMainTimer";
constexpr UINT_PTR kTimerId = 1;

HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&ThisModule), &module);
  return module;
}

// The class itself only knows the system's default procedure; each window is given ours after it is made.
// A class left registered by an earlier load of the library therefore never points into unloaded code.
void RegisterTimerClass(HINSTANCE instance) {
  WNDCLASSA existing{};
  if (GetClassInfoA(instance, kTimerClass, &existing)) return;
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = instance;
  wc.lpszClassName = kTimerClass;
  RegisterClassA(&wc);
}

}  // namespace

TMainTimer::TMainTimer() {
  HINSTANCE instance = ThisModule();
  RegisterTimerClass(instance);
  window_ = CreateWindowExA(0, kTimerClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (window_ != nullptr) {
    SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrA(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TMainTimer::WindowProc));
  }
}

TMainTimer::~TMainTimer() {
  HWND window = window_;
  window_ = nullptr;
  if (window == nullptr) return;
  SetWindowLongPtrA(window, GWLP_USERDATA, 0);
  if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
    if (running_) KillTimer(window, kTimerId);
    DestroyWindow(window);
  } else {
    // Only the owning thread may destroy the window (this happens when the library is unloaded from
    // another thread): cut it off from our code and let its own thread close it.
    SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcA));
    PostMessageA(window, WM_CLOSE, 0, 0);
  }
}

void TMainTimer::SetName(const std::string& name) {
  name_ = name;
  if (window_ != nullptr) SetWindowTextA(window_, name_.c_str());
}

void TMainTimer::SetInterval(uint32_t milliseconds) {
  if (milliseconds == interval_) return;
  interval_ = milliseconds;
  UpdateTimer();
}

void TMainTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  UpdateTimer();
}

void TMainTimer::SetOnTimer(TickHandler handler) {
  onTimer_ = handler;
  UpdateTimer();
}

// A refused system timer leaves the timer in place without ticks.
void TMainTimer::UpdateTimer() {
  if (running_) {
    KillTimer(window_, kTimerId);
    running_ = false;
  }
  if (interval_ != 0 && enabled_ && onTimer_ != nullptr && window_ != nullptr) {
    running_ = ::SetTimer(window_, kTimerId, interval_, nullptr) != 0;
  }
}

void TMainTimer::Release(std::unique_ptr<TMainTimer> timer) {
  if (timer == nullptr || timer->tickDepth_ == 0) return;  // not ticking: destroyed here
  timer->SetEnabled(false);
  timer->destroyAfterTick_ = true;
  static_cast<void>(timer.release());  // the running tick destroys it on its way out
}

void TMainTimer::Tick() {
  if (onTimer_ == nullptr || destroyAfterTick_) return;
  ++tickDepth_;
  try {
    onTimer_(*this);
  } catch (...) {
    // Nothing may unwind through the system's message dispatch.
  }
  --tickDepth_;
  if (tickDepth_ == 0 && destroyAfterTick_) delete this;
}

LRESULT CALLBACK TMainTimer::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* timer = reinterpret_cast<TMainTimer*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (timer != nullptr) {
    if (message == WM_TIMER && wParam == kTimerId) {
      if (timer->running_) timer->Tick();  // a tick left over from a stopped timer is dropped
      return 0;                            // the tick may have destroyed the timer
    }
    if (message == WM_NCDESTROY) {
      // Destroyed by someone else: there is no window to run a system timer on any more.
      timer->window_ = nullptr;
      timer->running_ = false;
    }
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

namespace {

// Shared by every V8Uzi object of the process; destroyed only when the library is unloaded.
std::unique_ptr<TMainTimer> MainTimer;
std::unique_ptr<TMainTimer> BackTimer;

// The interval's 32 bits read as a signed number.
std::string IntervalText(uint32_t interval) { return std::to_string(static_cast<int32_t>(interval)); }

void TimerFired(TMainTimer& timer) {
  const uint32_t interval = timer.Interval();
  if (timer.Name() == "MT") {
    PostHostEvent(kNetDllSource, L"MAIN_TIMER_EVENT", IntervalText(interval));
    return;
  }
  timer.SetEnabled(false);  // one tick only, whatever the event does
  PostHostEvent(kNetDllSource, L"BACK_TIMER_EVENT", IntervalText(interval));
  TMainTimer::Release(std::move(BackTimer));
}

std::unique_ptr<TMainTimer> StartTimer(const char* name, uint32_t interval) {
  auto timer = std::make_unique<TMainTimer>();
  timer->SetName(name);
  timer->SetInterval(interval);
  timer->SetOnTimer(TimerFired);
  timer->SetEnabled(true);
  return timer;
}

}  // namespace

void ReleaseTimers() {
  MainTimer.reset();
  BackTimer.reset();
  UnregisterClassA(kTimerClass, ThisModule());  // refused, harmlessly, while a window of it is left
}

namespace handlers {

void SetTimer(MethodCall& call) {
  const uint32_t interval = static_cast<uint32_t>(call.Integer(1));
  if (call.Integer(2) == 0) {
    if (interval == 0) return;  // a running main timer keeps running
    TMainTimer::Release(std::move(MainTimer));
    MainTimer = StartTimer("MT", interval);
  } else {
    TMainTimer::Release(std::move(BackTimer));  // cancels a pending background tick
    BackTimer = StartTimer("BT", interval);
  }
}

void SleepTime(MethodCall& call) {
  const int32_t delay = call.Integer(1);
  Sleep(delay < 0 ? 0 : static_cast<DWORD>(delay));  // the system's sleep would take -1 as for ever
}

bool PropertyMainTimerInterval(TV8UserObject* object, HostValue* value, bool isGet) {
  if (value == nullptr) return true;
  try {
    if (isGet) {
      SetResultInteger(object, value, MainTimer ? static_cast<int32_t>(MainTimer->Interval()) : 0);
    } else if (MainTimer) {
      MainTimer->SetInterval(static_cast<uint32_t>(ParamAsInteger(value)));
    }
  } catch (...) {
    // The host is told of success in every case.
  }
  return true;
}

}  // namespace handlers
