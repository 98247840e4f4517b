// Everything V8Uzi keeps for the life of the library, and the order in which it starts and ends.
//
// Kept by the binding (binding/): the host's main window, found before anything here starts; the host
// connection of the latest Init; the class registry, destroyed after everything here has ended.
//
// Kept by the component, shared by every TV8Net object and never released by one:
//   settings       CentralServerHost and DefaultKeyPhrase, the date and time formats      (read at load)
//   threads        the two directory watchers; the UDP listeners' reading and posting threads, and a
//                  short-lived start-up thread per UDPCreate
//   windows        the main and background timers, the side panel, the information window
//   other          the alert relay; the UDP listeners and their globals
//
// Every thread holds a reference on the library of its own while it runs, so an unload never meets one
// running: it comes once the watchers are stopped (they are stopped below too, for a process that ends
// with them), while the UDP threads, like the listeners they serve, end only with the process.
#include "component/Lifetime.h"

#include "binding/Binding.h"
#include "component/MethodTable.h"
#include "desktop/DesktopHandlers.h"
#include "network/AlertRelay.h"
#include "services/Settings.h"
#include "timers/TimerHandlers.h"
#include "utilities/FileDates.h"
#include "watchers/WatcherHandlers.h"

void StartComponent() {
  LoadSettings();
  LoadDateFormats();
  RegisterMethodTable();
}

void EndComponent() {
  // Threads first: none may post an event or touch a window once the rest goes.
  watchers::StopAllWatchers();
  // Then the windows, on the host's thread that made them, and after them their classes.
  ReleaseTimers();
  ReleaseForms();
  // Last what nothing refers to any more.
  ReleaseRelay();
  ReleaseSettings();
}
