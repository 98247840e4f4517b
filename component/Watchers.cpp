// Not built yet: these methods report success and write nothing.
#include "component/Handlers.h"

namespace handlers {

void SetThread1(MethodCall&) {}
void SetThread2(MethodCall&) {}
void StopThread(MethodCall&) {}

}  // namespace handlers
