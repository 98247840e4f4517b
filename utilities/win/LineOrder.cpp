// The line order on Windows: the sort keys of LCMapStringA.
#include "utilities/LineOrder.h"

#include <windows.h>

#include <climits>
#include <cstring>

// Keys compare as CompareStringA compares the lines under the same flags. The key is taken of the line
// with its terminator, which gives an empty line its key too.
size_t WriteLineSortKey(const char* line, size_t length, char* out, size_t room) {
  constexpr DWORD kFlags = LCMAP_SORTKEY | NORM_IGNORECASE;
  const int fits = room < INT_MAX ? static_cast<int>(room) : INT_MAX;
  const int n = LCMapStringA(LOCALE_USER_DEFAULT, kFlags, line, -1, out, fits);
  if (n > 0) return static_cast<size_t>(n);
  const int need = LCMapStringA(LOCALE_USER_DEFAULT, kFlags, line, -1, nullptr, 0);
  if (need > fits) return static_cast<size_t>(need);
  // Not expected; the raw bytes still give the line a place in the order.
  if (length <= room) std::memcpy(out, line, length);
  return length;
}

const KeyedLines::Order& LineCollation() {
  static const KeyedLines::Order order{WriteLineSortKey, KeyedLines::kUnkeyed, nullptr};
  return order;
}
