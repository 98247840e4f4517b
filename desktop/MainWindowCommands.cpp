// Not built yet: these methods report success and write nothing.
#include "component/Handlers.h"

namespace handlers {

void MaxMain(MethodCall&) {}
void Main1CHandle(MethodCall&) {}
void SelectColor(MethodCall&) {}
void Test(MethodCall&) {}

}  // namespace handlers
