// What the add-in keeps for the life of the library: started by the system's library entry
// (win/DllMain.cpp, linux/LibraryLoad.cpp) once the binding has found the host's window, ended before the
// binding releases its class registry.
#pragma once

// Reads the settings and registers TV8Net with its method table; throws when it cannot.
void StartComponent();
// Stops the threads, then the windows, then what nothing refers to any more.
void EndComponent();
