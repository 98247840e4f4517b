// Not built yet: these methods report success and write nothing.
#include "component/Handlers.h"

namespace handlers {

void FileMD5(MethodCall&) {}
void FileCRC32(MethodCall&) {}

}  // namespace handlers
