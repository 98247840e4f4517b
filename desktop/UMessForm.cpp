// Not built yet: these methods report success and write nothing.
#include "component/Handlers.h"

namespace handlers {

void MessageFormAddLine(MethodCall&) {}
void MessageFormSaveToFile(MethodCall&) {}
void MessageFormShowMode(MethodCall&) {}
void CreateMessageForm(MethodCall&) {}

}  // namespace handlers
