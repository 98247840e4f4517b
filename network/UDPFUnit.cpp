// Not built yet: these methods report success and write nothing.
#include "component/Handlers.h"

namespace handlers {

void StartBase(MethodCall&) {}
void StopBase(MethodCall&) {}
void UDPSend(MethodCall&) {}
void UDPCreate(MethodCall&) {}

}  // namespace handlers
