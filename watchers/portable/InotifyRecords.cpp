#include "watchers/portable/InotifyRecords.h"

#include <cstring>

namespace watchers {

namespace {

uint32_t ReadU32(const unsigned char* p) {
  uint32_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

std::vector<InotifyRecord> ReadInotifyRecords(const void* data, size_t size) {
  std::vector<InotifyRecord> records;
  if (data == nullptr) return records;
  const auto* bytes = static_cast<const unsigned char*>(data);
  size_t offset = 0;
  while (offset < size) {
    const size_t left = size - offset;
    const unsigned char* record = bytes + offset;
    if (left < kInotifyHeaderSize || ReadU32(record + 12) > left - kInotifyHeaderSize) {
      records.push_back({-1, inotify::kQueueOverflow, 0, std::string()});
      break;
    }
    const uint32_t nameBytes = ReadU32(record + 12);
    const char* name = reinterpret_cast<const char*>(record + kInotifyHeaderSize);
    const void* zero = std::memchr(name, 0, nameBytes);
    const size_t nameLength =
        zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - name) : nameBytes;
    records.push_back({static_cast<int32_t>(ReadU32(record)), ReadU32(record + 4), ReadU32(record + 8),
                       std::string(name, nameLength)});
    offset += kInotifyHeaderSize + nameBytes;
  }
  return records;
}

void KeepWhatAQueueHolds(std::vector<InotifyRecord>& records, size_t limit) {
  if (records.size() <= limit) return;
  records.resize(limit);
  records.push_back({-1, inotify::kQueueOverflow, 0, std::string()});
}

}  // namespace watchers
