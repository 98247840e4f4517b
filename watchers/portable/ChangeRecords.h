// The directory watchers' pure rules: reading the change records that ReadDirectoryChangesW packs into
// its buffer (FILE_NOTIFY_INFORMATION), the extension mask, and which event a change becomes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace watchers {

// Action values of a change record.
constexpr uint32_t kActionAdded = 1;
constexpr uint32_t kActionRemoved = 2;
constexpr uint32_t kActionModified = 3;
constexpr uint32_t kActionRenamedOldName = 4;
constexpr uint32_t kActionRenamedNewName = 5;

// Fixed part of a record: NextEntryOffset, Action, FileNameLength; the UTF-16 name follows.
constexpr size_t kRecordHeaderSize = 12;

struct ChangeRecord {
  uint32_t action;
  std::u16string name;  // relative to the watched directory, "\" between parts
  bool operator==(const ChangeRecord& other) const { return action == other.action && name == other.name; }
};

// The records of a completed read of `size` bytes. A read of no bytes means the system lost changes:
// it reads as one record with action 0 and an empty name. Every field is checked against `size`; a
// record that does not fit (or a next offset that leaves the data) ends the walk with that same
// lost-changes record, so that a damaged buffer is reported rather than read past its end.
std::vector<ChangeRecord> ReadChangeRecords(const void* data, size_t size);

// The part of a full path from its last "." to the end, dot included, when that "." comes after the
// last of the delimiters (Windows paths: "\" and ":"; Linux paths: "/"); otherwise empty.
constexpr const char* kWindowsPathDelimiters = "\\:";
constexpr const char* kLinuxPathDelimiters = "/";
std::string ExtensionOf(const std::string& path, const char* delimiters = kWindowsPathDelimiters);

// Both texts upper-cased alike: ".*" lets every name through, any other mask only an equal extension.
constexpr const char* kEveryName = ".*";
bool MaskLetsThrough(const std::string& mask, const std::string& extension);

// The same for the name at the end of a full path, on the watcher's own thread: `upper` (the system's
// upper-casing of its narrow text, which upper-cased the mask at the start) is called only when the mask
// looks at the extension.
template <typename Upper>
bool MaskLetsPathThrough(const std::string& mask, const std::string& path, const char* delimiters,
                         const Upper& upper) {
  return mask == kEveryName || MaskLetsThrough(mask, upper(ExtensionOf(path, delimiters)));
}

struct ReportSwitches {
  bool added = true;
  bool removed = false;
  bool modified = false;
  bool renamed = false;
};

enum class ChangeEvent { None, Added, Removed, Modified, RenamedOldName, RenamedNewName, Unknown };

// The event a record becomes: actions 1 to 5 need the mask and their switch; any other action is
// always reported as unknown.
ChangeEvent EventForChange(uint32_t action, bool maskLetsThrough, const ReportSwitches& switches);

// "FILE_ADDED" and the rest; null for ChangeEvent::None.
const wchar_t* ChangeEventName(ChangeEvent event);

}  // namespace watchers
