// The Linux entry points of the shared object: the component starts while the library loads and ends
// while it unloads, as on Windows.
#include "binding/v8napi.h"

namespace {

bool Started = false;

__attribute__((constructor)) void LibraryLoaded() {
  FindHostMainWindow();
  try {
    RegisterComponents();
    Started = true;
  } catch (...) {
    // A library that cannot load cannot refuse here: without classes, GetClassObject answers nothing.
    ReleaseClassRegistry();
  }
}

__attribute__((destructor)) void LibraryUnloading() {
  UnloadGuard();
  if (Started) ReleaseComponents();
  ReleaseClassRegistry();
}

}  // namespace
