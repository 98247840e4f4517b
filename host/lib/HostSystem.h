// What the shared part of the host emulation asks of the operating system: the add-in's library and a
// wake-up of the message loop. Each system's HostSystem.cpp answers it, with the frame and the loop.
#pragma once

#include <string>

#include "host/lib/EmulatedHost.h"

namespace host {

// Loads the library at `path` (a bare file name beside the program); null when it cannot.
LibraryHandle OpenLibrary(const std::wstring& path);
void* LibraryExport(LibraryHandle library, const char* name);
// Releases our reference; true when the library is still loaded afterwards.
bool CloseLibrary(LibraryHandle library);

// The version that the library file at `path` states (the version resource on Windows, the version
// section on Linux), or "" when it states none.
std::wstring LibraryVersion(const std::wstring& path);

// Wakes the message loop of the window a connection notifies, from any thread.
void WakeMessageLoop(void* window);

}  // namespace host
