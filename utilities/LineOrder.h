// The order of lines in CompareTextFiles: the user's locale, case ignored.
#pragma once

#include <cstddef>

#include "utilities/portable/TextLines.h"

// The locale's sort key of a zero-terminated line into `out` (`room` bytes), in the form of
// KeyedLines::KeyWriter: keys compare byte by byte as the locale compares the lines with case ignored.
// Making each line's key once spares sorting the conversions that every comparison would repeat.
#if defined(_WIN32)
#include <windows.h>

#include <climits>
#include <cstring>

// Keys compare as CompareStringA compares the lines under the same flags. The key is taken of the line
// with its terminator, which gives an empty line its key too.
inline size_t WriteLineSortKey(const char* line, size_t length, char* out, size_t room) {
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

// Windows keeps every key whole, as the system makes them.
inline const KeyedLines::Order& LineCollation() {
  static const KeyedLines::Order order{WriteLineSortKey, nullptr, nullptr};
  return order;
}
#else
// Keys compare as wcscoll compares the lines (UTF-8) once each character is lower-cased, under the
// user's locale, and then by the bytes that are no UTF-8 (utilities/linux/LineOrder.cpp). A key longer
// than `room` has its first `room` bytes written.
size_t WriteLineSortKey(const char* line, size_t length, char* out, size_t room);

// The order of CompareTextFiles with only the beginning of each key kept, at most half the line's size
// and some bytes more; lines whose kept beginnings are equal are compared whole, as wcscoll compares
// them, and very long lines, which are not keyed at all, always so. The keys then take no more than a
// small multiple of the text, and making one never more than a small multiple of its line.
const KeyedLines::Order& LineCollation();
#endif
