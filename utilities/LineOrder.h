// The order of lines in CompareTextFiles: the user's locale, case ignored.
#pragma once

#include <cstddef>

// The locale's sort key of a zero-terminated line into `out` (`room` bytes), in the form of
// KeyedLines::KeyWriter: keys compare byte by byte as the locale compares the lines with case ignored.
// Making each line's key once spares sorting the conversions that every comparison would repeat.
// Windows: keys compare as CompareStringA compares the lines (win/LineOrder.cpp). Linux: as wcscoll
// compares the lines (UTF-8) once each character is lower-cased, under the user's locale, and then by
// the bytes that are no UTF-8 (linux/LineOrder.cpp).
size_t WriteLineSortKey(const char* line, size_t length, char* out, size_t room);
