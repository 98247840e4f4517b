#include "binding/v8napi.h"

std::atomic<void*> HostConnection{nullptr};

// Every object publishes its connection: events go through the one initialised last.
bool TV8UserObject::DoInit() {
  HostConnection = Connection;
  return true;
}
