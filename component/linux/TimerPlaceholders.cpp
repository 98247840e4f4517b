// Placeholders until the timers are ported.
#include "component/TimerHandlers.h"

namespace handlers {
void SetTimer(MethodCall&) {}
void SleepTime(MethodCall&) {}
bool PropertyMainTimerInterval(TV8UserObject*, HostValue*, bool) { return true; }
}  // namespace handlers

void ReleaseTimers() {}
