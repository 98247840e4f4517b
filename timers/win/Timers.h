// The window timer behind the main and background timers: one system timer on a hidden message window
// of the thread that made it, so that its ticks arrive through that thread's message loop.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

class TMainTimer {
 public:
  using TickHandler = void (*)(TMainTimer& timer);

  // The hidden window belongs to the calling thread; the timer starts once it has a non-zero interval,
  // is enabled (it is from the start) and has a tick handler.
  TMainTimer();
  ~TMainTimer();
  TMainTimer(const TMainTimer&) = delete;
  TMainTimer& operator=(const TMainTimer&) = delete;

  const std::string& Name() const { return name_; }
  void SetName(const std::string& name);
  uint32_t Interval() const { return interval_; }
  // A different interval restarts the countdown (0 stops the ticks); the same interval changes nothing.
  void SetInterval(uint32_t milliseconds);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  void SetOnTimer(TickHandler handler);

  bool Running() const { return running_; }  // the system timer exists
  HWND Handle() const { return window_; }

  // Lets go of a timer, also from inside its own tick: its system timer stops at once, and a timer
  // that is ticking is destroyed only when its tick handling has returned.
  static void Release(std::unique_ptr<TMainTimer> timer);

 private:
  void UpdateTimer();
  void Tick();
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  std::string name_;
  uint32_t interval_ = 0;
  bool enabled_ = true;
  TickHandler onTimer_ = nullptr;
  HWND window_ = nullptr;
  bool running_ = false;
  int tickDepth_ = 0;
  bool destroyAfterTick_ = false;
};
