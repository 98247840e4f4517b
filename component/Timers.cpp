// Not built yet: these methods report success and write nothing.
#include "component/Handlers.h"

namespace handlers {

void SetTimer(MethodCall&) {}
void SleepTime(MethodCall&) {}
bool PropertyMainTimerInterval(TV8UserObject*, HostValue*, bool) { return true; }

}  // namespace handlers
