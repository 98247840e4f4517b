// The order of lines in CompareTextFiles: the user's locale, case ignored.
#pragma once

#include <cstddef>

#include "utilities/portable/TextLines.h"

// The locale's sort key of a zero-terminated line into `out` (`room` bytes), in the form of
// KeyedLines::KeyWriter: keys compare byte by byte as the locale compares the lines with case ignored.
// Making each line's key once spares sorting the conversions that every comparison would repeat.
// Windows: keys compare as CompareStringA compares the lines (win/LineOrder.cpp). Linux: as wcscoll
// compares the lines (UTF-8) once each character is lower-cased, under the user's locale, and then by
// the bytes that are no UTF-8 (linux/LineOrder.cpp); a key longer than `room` has its first `room` bytes
// written there.
size_t WriteLineSortKey(const char* line, size_t length, char* out, size_t room);

// The order of CompareTextFiles. Windows keeps every key whole, as the system makes them. Linux keeps
// the first sixteen bytes of each key and a hash of the whole: lines whose kept beginnings are equal are
// put in order by their whole keys made again for the moment, matched by the hashes and confirmed as
// wcscoll compares them; very long lines, which are not keyed at all, are compared that way alone. The
// keys then take a bounded room a line, and making one never more than a small multiple of its line.
const KeyedLines::Order& LineCollation();
