#include "binding/Binding.h"

THostConnection HostConnection;

void THostConnection::Publish(void* connection) {
  Lock();
  connection_ = connection;
  Unlock();
}

void THostConnection::Withdraw(void* connection) {
  Lock();
  if (connection_ == connection) connection_ = nullptr;
  Unlock();
}

// Every object publishes its connection: events go through the one initialised last.
bool TV8UserObject::DoInit() {
  HostConnection.Publish(Connection);
  return true;
}

// A connection the host has withdrawn must not receive events: the object initialised last takes its
// connection with it.
TV8UserObject::~TV8UserObject() {
  if (Connection != nullptr) HostConnection.Withdraw(Connection);
}
