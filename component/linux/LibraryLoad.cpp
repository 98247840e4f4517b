// The Linux entry points of the shared object: the component starts while the library loads and ends
// while it unloads, as on Windows, or when the process exits with the library still loaded.
#include <cstdlib>

#include "binding/Binding.h"
#include "component/Lifetime.h"
#include "network/linux/LibraryHold.h"

namespace __gnu_cxx {
// The C++ runtime linked into the library keeps a reserve for exceptions thrown without memory, made
// while the library loads; this is the runtime's own call that gives it back.
void __freeres();  // NOLINT(bugprone-reserved-identifier): the runtime names it so
}  // namespace __gnu_cxx

namespace {

bool Started = false;
bool Ended = false;

enum class End { Unload, Exit };

void EndLibrary(End end) {
  if (Ended) return;
  Ended = true;
  // At exit our threads end while code of ours still runs (this end, the host's thread, the timers'), and
  // the reference a watcher gives back as it ends may be the last one once the host has closed its own:
  // the library stays mapped for the rest of the process.
  if (end == End::Exit) libhold::Pin();
  // The host first: nothing reaches it from here on, while the threads that post are stopped.
  HostConnection.Close();
  UnloadGuard();
  if (Started) EndComponent();
  ReleaseClassRegistry();
  // The library leaves the process: so does the runtime's reserve, or every load would leave it behind.
  if (end == End::Unload) __gnu_cxx::__freeres();
}

// A process that ends with the library still loaded runs its exit handlers, the destructors of our static
// objects among them, before any library's destructor: the end comes from here then, before the objects
// made while loading are gone. An unload runs the library's destructor first, and this handler after it.
void EndAtExit() { EndLibrary(End::Exit); }

__attribute__((constructor)) void LibraryLoaded() {
  FindHostMainWindow();
  try {
    StartComponent();
    Started = true;
  } catch (...) {
    // A library that cannot load cannot refuse here: without classes, GetClassObject answers nothing.
    ReleaseClassRegistry();
  }
  std::atexit(&EndAtExit);
}

// Unloaded by the host (dlclose): the end comes from here.
__attribute__((destructor)) void LibraryUnloading() { EndLibrary(End::Unload); }

}  // namespace
