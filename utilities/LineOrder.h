// The order of lines in CompareTextFiles: the user's locale, case ignored.
#pragma once

#include <cstddef>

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
#else
// Keys compare as wcscoll compares the lines (UTF-8) once each character is lower-cased, under the
// user's locale, and then by the bytes that are no UTF-8 (utilities/linux/LineOrder.cpp).
size_t WriteLineSortKey(const char* line, size_t length, char* out, size_t room);
#endif
