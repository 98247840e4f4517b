// Not built yet: these methods report success and write nothing.
#include "component/Handlers.h"

namespace handlers {

void EncryptString(MethodCall&) {}
void DecryptString(MethodCall&) {}

}  // namespace handlers
