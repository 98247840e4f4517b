// Not built yet: these methods report success and write nothing.
#include "component/Handlers.h"

namespace handlers {

void Ping(MethodCall&) {}

}  // namespace handlers
