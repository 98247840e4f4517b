#include <cstdlib>

#include "host/lib/EmulatedHost.h"

namespace host {

namespace {
MemoryManager* Owner(v8abi::Iface self) {
  return static_cast<v8abi::InterfaceWords<v8abi::MemoryManagerTable, MemoryManager>*>(self)->owner;
}
}  // namespace

const v8abi::MemoryManagerTable MemoryManager::kTable = {{}, &MemoryManager::Alloc, &MemoryManager::FreeSlot};

MemoryManager::MemoryManager() = default;

MemoryManager::~MemoryManager() {
  for (auto& [block, size] : live_) std::free(const_cast<void*>(block));
}

bool V8_CALL MemoryManager::Alloc(v8abi::Iface self, void** block, v8abi::ULong size) {
  MemoryManager* m = Owner(self);
  std::lock_guard<std::mutex> guard(m->lock_);
  if (m->refuse_ || block == nullptr) return false;
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) return false;
  m->live_[p] = size;
  ++m->allocations_;
  *block = p;
  return true;
}

void V8_CALL MemoryManager::FreeSlot(v8abi::Iface self, void** block) {
  if (block == nullptr) return;
  Owner(self)->Free(*block);
  *block = nullptr;
}

void MemoryManager::Free(void* block) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = live_.find(block);
  if (it == live_.end()) {
    ++badFrees_;
    return;
  }
  live_.erase(it);
  std::free(block);
}

size_t MemoryManager::LiveBlocks() const {
  std::lock_guard<std::mutex> guard(lock_);
  return live_.size();
}
size_t MemoryManager::Allocations() const {
  std::lock_guard<std::mutex> guard(lock_);
  return allocations_;
}
size_t MemoryManager::BadFrees() const {
  std::lock_guard<std::mutex> guard(lock_);
  return badFrees_;
}
size_t MemoryManager::SizeOf(const void* block) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = live_.find(block);
  return it == live_.end() ? 0 : it->second;
}
bool MemoryManager::Owns(const void* block) const {
  std::lock_guard<std::mutex> guard(lock_);
  return live_.count(block) != 0;
}

}  // namespace host
