#include <utility>

#include "host/lib/EmulatedHost.h"

namespace host {

namespace {
Connection* Owner(v8abi::Iface self) { return reinterpret_cast<Connection*>(static_cast<void**>(self)[1]); }
std::wstring Copy(const v8abi::WChar* text) { return text != nullptr ? std::wstring(text) : std::wstring(); }
}  // namespace

Connection::Connection() {
  for (void*& slot : slots_) slot = reinterpret_cast<void*>(&Connection::Ignored);
  slots_[v8abi::connection::kDestructor] = nullptr;
  slots_[v8abi::connection::kSetEventBufferDepth] = reinterpret_cast<void*>(&Connection::SetEventBufferDepth);
  slots_[v8abi::connection::kGetEventBufferDepth] = reinterpret_cast<void*>(&Connection::GetEventBufferDepth);
  slots_[v8abi::connection::kExternalEvent] = reinterpret_cast<void*>(&Connection::ExternalEvent);
  table_.slots = slots_;
  table_.owner = this;
}

// The slots we do not model; the add-in calls none of them, and none of them takes arguments we need.
bool V8_CALL Connection::Ignored(v8abi::Iface) { return false; }

bool V8_CALL Connection::SetEventBufferDepth(v8abi::Iface self, int32_t depth) {
  Connection* c = Owner(self);
  std::lock_guard<std::mutex> guard(c->lock_);
  c->depth_ = depth < 1 ? 1 : depth;
  return true;
}

int32_t V8_CALL Connection::GetEventBufferDepth(v8abi::Iface self) { return Owner(self)->Depth(); }

bool V8_CALL Connection::ExternalEvent(v8abi::Iface self, v8abi::WChar* source, v8abi::WChar* message,
                                       v8abi::WChar* data) {
  Connection* c = Owner(self);
  HWND notify = nullptr;
  {
    std::lock_guard<std::mutex> guard(c->lock_);
    if (static_cast<int32_t>(c->queue_.size()) >= c->depth_) {
      ++c->refused_;
      return false;
    }
    c->queue_.push_back(Event{Copy(source), Copy(message), Copy(data)});
    notify = c->notify_;
  }
  if (notify != nullptr) PostMessageW(notify, kEventQueuedMessage, 0, 0);
  return true;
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
