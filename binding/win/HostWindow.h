// The host's main window on Windows, found once while the library loads (binding/win/HostWindow.cpp).
#pragma once

#include <windows.h>

// 0 when none was found.
extern HWND HostMainWindow;
