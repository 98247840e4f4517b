// Linux has no main window of the platform for the add-in to find or watch: the guards that end the
// host process when that window has gone do nothing here.
#include "binding/Binding.h"

void FindHostMainWindow() {}

void DestructionGuard() {}

void UnloadGuard() {}
