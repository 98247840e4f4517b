#include "watchers/portable/ChangeRecords.h"

#include <cstring>

namespace watchers {

namespace {

uint32_t ReadU32(const unsigned char* p) {
  uint32_t v = 0;
  std::memcpy(&v, p, sizeof v);  // records need not be aligned for us to read them
  return v;
}

ChangeRecord LostChanges() { return ChangeRecord{0, std::u16string()}; }

}  // namespace

std::vector<ChangeRecord> ReadChangeRecords(const void* data, size_t size) {
  std::vector<ChangeRecord> records;
  if (size == 0 || data == nullptr) {
    records.push_back(LostChanges());
    return records;
  }
  const auto* bytes = static_cast<const unsigned char*>(data);
  size_t offset = 0;
  for (;;) {
    if (size - offset < kRecordHeaderSize) break;
    const unsigned char* record = bytes + offset;
    const uint32_t next = ReadU32(record);
    const uint32_t action = ReadU32(record + 4);
    const uint32_t nameBytes = ReadU32(record + 8);
    if (nameBytes > size - offset - kRecordHeaderSize) break;
    ChangeRecord r{action, std::u16string(nameBytes / 2, u'\0')};
    if (!r.name.empty()) std::memcpy(&r.name[0], record + kRecordHeaderSize, r.name.size() * 2);
    records.push_back(std::move(r));
    if (next == 0) return records;
    if (next >= size - offset) break;
    offset += next;
  }
  records.push_back(LostChanges());
  return records;
}

std::string ExtensionOf(const std::string& path, const char* delimiters) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return std::string();
  const size_t delimiter = path.find_last_of(delimiters);
  if (delimiter != std::string::npos && delimiter > dot) return std::string();
  return path.substr(dot);
}

bool MaskLetsThrough(const std::string& mask, const std::string& extension) {
  return mask == kEveryName || mask == extension;
}

ChangeEvent EventForChange(uint32_t action, bool maskLetsThrough, const ReportSwitches& switches) {
  auto reported = [maskLetsThrough](bool on, ChangeEvent event) {
    return on && maskLetsThrough ? event : ChangeEvent::None;
  };
  switch (action) {
    case kActionAdded:
      return reported(switches.added, ChangeEvent::Added);
    case kActionRemoved:
      return reported(switches.removed, ChangeEvent::Removed);
    case kActionModified:
      return reported(switches.modified, ChangeEvent::Modified);
    case kActionRenamedOldName:
      return reported(switches.renamed, ChangeEvent::RenamedOldName);
    case kActionRenamedNewName:
      return reported(switches.renamed, ChangeEvent::RenamedNewName);
    default:
      return ChangeEvent::Unknown;
  }
}

const wchar_t* ChangeEventName(ChangeEvent event) {
  switch (event) {
    case ChangeEvent::Added:
      return L"FILE_ADDED";
    case ChangeEvent::Removed:
      return L"FILE_REMOVED";
    case ChangeEvent::Modified:
      return L"FILE_MODIFIED";
    case ChangeEvent::RenamedOldName:
      return L"FILE_RENAMED_OLD_NAME";
    case ChangeEvent::RenamedNewName:
      return L"FILE_RENAMED_NEW_NAME";
    case ChangeEvent::Unknown:
      return L"FILE_EVENT_UNKNOWN";
    case ChangeEvent::None:
      break;
  }
  return nullptr;
}

}  // namespace watchers
