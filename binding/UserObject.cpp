#include "binding/Binding.h"

THostConnection HostConnection;

void THostConnection::Unlink(TV8UserObject* object) {
  if (!object->initialised_) return;
  if (object->earlierInit_ != nullptr) object->earlierInit_->laterInit_ = object->laterInit_;
  if (object->laterInit_ != nullptr) {
    object->laterInit_->earlierInit_ = object->earlierInit_;
  } else {
    latest_ = object->earlierInit_;
  }
  object->earlierInit_ = object->laterInit_ = nullptr;
  object->initialised_ = false;
}

void THostConnection::PublishLatest() {
  connection_ = !closed_.load() && latest_ != nullptr ? latest_->Connection : nullptr;
}

void THostConnection::Publish(TV8UserObject* object) {
  Lock();
  Unlink(object);
  object->earlierInit_ = latest_;
  if (latest_ != nullptr) latest_->laterInit_ = object;
  latest_ = object;
  object->initialised_ = true;
  PublishLatest();
  Unlock();
}

void THostConnection::Withdraw(TV8UserObject* object) {
  Lock();
  Unlink(object);
  PublishLatest();
  Unlock();
}

void THostConnection::Close() {
  closed_.store(true, std::memory_order_release);
  // Inside a post the lock is this thread's own: the flag alone keeps every later post out.
  if (PostsOnThisThread() > 0) return;
  Lock();
  PublishLatest();
  Unlock();
}

// Every object publishes its connection: events go through the one initialised last.
bool TV8UserObject::DoInit() {
  HostConnection.Publish(this);
  return true;
}

// A connection the host has withdrawn must not receive events: the object takes its connection with it,
// and the events go on through that of the latest initialised object still alive.
TV8UserObject::~TV8UserObject() { HostConnection.Withdraw(this); }
