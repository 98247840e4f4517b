// Not built yet: these methods report success and write nothing.
#include "component/Handlers.h"

namespace handlers {

void IP2Name(MethodCall&) {}
void Name2IP(MethodCall&) {}
void LocalIP(MethodCall&) {}
void NetUser(MethodCall&) {}
void DesktopUser(MethodCall&) {}

}  // namespace handlers
