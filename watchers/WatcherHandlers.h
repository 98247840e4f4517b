// Handlers of the directory watcher methods (WatcherSlots.cpp).
#pragma once

#include "services/MethodCall.h"

namespace handlers {
void SetThread1(MethodCall& call);
void SetThread2(MethodCall& call);
void StopThread(MethodCall& call);
}  // namespace handlers

namespace watchers {
// Stops both watchers and waits for their threads.
void StopAllWatchers();
}  // namespace watchers
