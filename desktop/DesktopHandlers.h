// Handlers of the desktop methods: the side panel (win/SidePanel.cpp), the information window
// (win/InfoWindow.cpp), the main window and colour commands (MainWindowCommands.cpp).
#pragma once

#include "services/MethodCall.h"

namespace handlers {
// Side panel
void SetPanel(MethodCall& call);
void AddLineToLeftPanel(MethodCall& call);
void ProgressPosition(MethodCall& call);
void LampColor(MethodCall& call);
void ClearPanel(MethodCall& call);
void SavePanel2File(MethodCall& call);
// Information window
void MessageFormAddLine(MethodCall& call);
void MessageFormSaveToFile(MethodCall& call);
void MessageFormShowMode(MethodCall& call);
void CreateMessageForm(MethodCall& call);
// Main window and colour commands
void MaxMain(MethodCall& call);
void Main1CHandle(MethodCall& call);
void SelectColor(MethodCall& call);
void Test(MethodCall& call);
}  // namespace handlers

// Destroys the forms' windows (their closers, last registered first), then unregisters their classes.
void ReleaseForms();
