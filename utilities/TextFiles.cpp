// Not built yet: these methods report success and write nothing.
#include "component/Handlers.h"

namespace handlers {

void FileCreateDate(MethodCall&) {}
void CompareTextFiles(MethodCall&) {}
void ReadTextFile(MethodCall&) {}

}  // namespace handlers
