// The Linux entry points of the shared object: the component starts while the library loads and ends
// while it unloads, as on Windows.
#include <cstdlib>

#include "binding/Binding.h"
#include "component/Lifetime.h"

namespace {

bool Started = false;
bool Ended = false;

void EndComponents() {
  if (Ended) return;
  Ended = true;
  UnloadGuard();
  if (Started) EndComponent();
  ReleaseClassRegistry();
}

__attribute__((constructor)) void LibraryLoaded() {
  FindHostMainWindow();
  try {
    StartComponent();
    Started = true;
  } catch (...) {
    // A library that cannot load cannot refuse here: without classes, GetClassObject answers nothing.
    ReleaseClassRegistry();
  }
  // A process that ends with the library still loaded runs its exit handlers, the destructors of our
  // static objects among them, before any library's destructor: the end comes from there too, before the
  // objects made while loading are gone.
  std::atexit(&EndComponents);
}

// Unloaded by the host (dlclose): the end comes from here, whichever of the two runs first.
__attribute__((destructor)) void LibraryUnloading() { EndComponents(); }

}  // namespace
