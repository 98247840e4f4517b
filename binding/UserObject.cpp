#include "binding/v8napi.h"

std::atomic<void*> HostConnection{nullptr};

// Every object publishes its connection: events go through the one initialised last.
bool TV8UserObject::DoInit() {
  HostConnection = Connection;
  return true;
}

// A connection the host has withdrawn must not receive events: the object initialised last takes its
// connection with it.
TV8UserObject::~TV8UserObject() {
  void* mine = Connection;
  if (mine != nullptr) HostConnection.compare_exchange_strong(mine, nullptr);
}
