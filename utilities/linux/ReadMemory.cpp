// Pages of a block read whole, given back as soon as they have been used.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "utilities/TextFiles.h"

void GiveBackPages(char* begin, size_t size) {
  static const auto kPage = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto from = (reinterpret_cast<uintptr_t>(begin) + kPage - 1) / kPage * kPage;
  const auto to = (reinterpret_cast<uintptr_t>(begin) + size) / kPage * kPage;
  // Only the pages wholly inside: the block's other bytes, and the allocator's records beside it, stay.
  // The pages read as zeros if touched again; nothing reads them.
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}
