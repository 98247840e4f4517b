// Placeholders until the watchers are ported.
#include "component/WatcherHandlers.h"

namespace handlers {
void SetThread1(MethodCall& call) { call.ReturnInteger(0); }
void SetThread2(MethodCall& call) { call.ReturnInteger(0); }
void StopThread(MethodCall& call) { call.ReturnBool(false); }
}  // namespace handlers

namespace watchers {
void StopAllWatchers() {}
}  // namespace watchers
