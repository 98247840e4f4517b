// Handlers of the timer methods and the timer interval property (Timers.cpp).
#pragma once

#include "services/MethodCall.h"

namespace handlers {
void SetTimer(MethodCall& call);
void SleepTime(MethodCall& call);
bool PropertyMainTimerInterval(TV8UserObject* object, HostValue* value, bool isGet);
}  // namespace handlers

// Ends both timers and gives back what they took from the system.
void ReleaseTimers();
