// The change records of a directory read, damaged in any way, are walked inside the bytes returned.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "watchers/portable/ChangeRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The system hands over a DWORD-aligned buffer; keep that, and the exact length.
  std::vector<uint32_t> aligned((size + 3) / 4);
  if (size != 0) __builtin_memcpy(aligned.data(), data, size);
  for (const watchers::ChangeRecord& record : watchers::ReadChangeRecords(aligned.data(), size)) {
    (void)record;
  }
  return 0;
}
