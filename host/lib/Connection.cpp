#include <utility>

#include "binding/portable/HostText.h"
#include "host/lib/EmulatedHost.h"
#include "host/lib/HostSystem.h"

namespace host {

namespace {
using namespace v8abi;

Connection* Owner(Iface self) {
  return static_cast<InterfaceWords<ConnectionTable, Connection>*>(self)->owner;
}

// The slots we do not model: the add-in calls none of them.
bool V8_CALL AddError(Iface, uint16_t, const WChar*, const WChar*, Long) { return false; }
bool V8_CALL Read(Iface, WChar*, HostValue*, Long*, WChar**) { return false; }
bool V8_CALL Write(Iface, WChar*, HostValue*) { return false; }
bool V8_CALL RegisterProfileAs(Iface, WChar*) { return false; }
void V8_CALL CleanEventBuffer(Iface) {}
bool V8_CALL SetStatusLine(Iface, WChar*) { return false; }
void V8_CALL ResetStatusLine(Iface) {}
}  // namespace

const ConnectionTable Connection::kTable = {
    {},  // the destructors
    &AddError,
    &Read,
    &Write,
    &RegisterProfileAs,
    &Connection::SetEventBufferDepth,
    &Connection::GetEventBufferDepth,
    &Connection::ExternalEvent,
    &CleanEventBuffer,
    &SetStatusLine,
    &ResetStatusLine,
};

bool V8_CALL Connection::SetEventBufferDepth(v8abi::Iface self, v8abi::Long depth) {
  Connection* c = Owner(self);
  std::lock_guard<std::mutex> guard(c->lock_);
  c->depth_ = depth < 1 ? 1 : depth;
  return true;
}

v8abi::Long V8_CALL Connection::GetEventBufferDepth(v8abi::Iface self) { return Owner(self)->Depth(); }

bool V8_CALL Connection::ExternalEvent(v8abi::Iface self, v8abi::WChar* source, v8abi::WChar* message,
                                       v8abi::WChar* data) {
  Connection* c = Owner(self);
  Event event{WideFromHost(source), WideFromHost(message), WideFromHost(data)};
  if (c->onExternalEvent) c->onExternalEvent(event);
  void* notify = nullptr;
  {
    std::lock_guard<std::mutex> guard(c->lock_);
    if (static_cast<int32_t>(c->queue_.size()) >= c->depth_) {
      ++c->refused_;
      return false;
    }
    c->queue_.push_back(std::move(event));
    notify = c->notify_;
  }
  c->queued_.notify_all();
  if (notify != nullptr) WakeMessageLoop(notify);
  return true;
}

bool Connection::WaitQueued(std::chrono::steady_clock::time_point until) {
  std::unique_lock<std::mutex> guard(lock_);
  return queued_.wait_until(guard, until, [this] { return !queue_.empty(); });
}

int32_t Connection::Depth() const {
  std::lock_guard<std::mutex> guard(lock_);
  return depth_;
}

size_t Connection::Refused() const {
  std::lock_guard<std::mutex> guard(lock_);
  return refused_;
}

std::vector<Event> Connection::Delivered() const {
  std::lock_guard<std::mutex> guard(lock_);
  return delivered_;
}

size_t Connection::DeliveredCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return deliveredCount_;
}

void Connection::KeepDelivered(bool keep) {
  std::lock_guard<std::mutex> guard(lock_);
  keepDelivered_ = keep;
  if (!keep) std::vector<Event>().swap(delivered_);
}

void Connection::Deliver() {
  for (;;) {
    Event e;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (queue_.empty()) return;
      e = std::move(queue_.front());
      queue_.pop_front();
      ++deliveredCount_;
      if (keepDelivered_) delivered_.push_back(e);
    }
    if (onDelivered) onDelivered(e);
  }
}

}  // namespace host
