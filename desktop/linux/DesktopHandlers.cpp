// The desktop methods on Linux. The platform's Linux client gives an add-in no window of its own to
// live in, so the side panel, the information window and the main-window commands keep their names and
// report success with the method's empty result: a configuration written for Windows runs unchanged.
#include "desktop/DesktopHandlers.h"

namespace handlers {

// Side panel
void SetPanel(MethodCall&) {}
void AddLineToLeftPanel(MethodCall&) {}
void ProgressPosition(MethodCall&) {}
void LampColor(MethodCall&) {}
void ClearPanel(MethodCall&) {}
void SavePanel2File(MethodCall&) {}

// Information window
void MessageFormAddLine(MethodCall&) {}
void MessageFormSaveToFile(MethodCall&) {}
void MessageFormShowMode(MethodCall&) {}
void CreateMessageForm(MethodCall&) {}

// Main window and colour commands: no main window (its handle reads 0), no colour dialog (no colour).
void MaxMain(MethodCall&) {}
void Main1CHandle(MethodCall& call) { call.ReturnInteger(0); }
void SelectColor(MethodCall& call) { call.ReturnInteger(0); }
void Test(MethodCall&) {}

}  // namespace handlers

void ReleaseForms() {}
