// Not built yet: these methods report success and write nothing.
#include "component/Handlers.h"

namespace handlers {

void SetPanel(MethodCall&) {}
void AddLineToLeftPanel(MethodCall&) {}
void ProgressPosition(MethodCall&) {}
void LampColor(MethodCall&) {}
void ClearPanel(MethodCall&) {}
void SavePanel2File(MethodCall&) {}

}  // namespace handlers
