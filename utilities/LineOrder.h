// The order of lines in CompareTextFiles: the user's locale, case ignored.
#pragma once

#include <windows.h>

#include <string>

// Three-way comparison with CompareStringA.
inline int CompareLinesIgnoringCase(const std::string& a, const std::string& b) {
  const int r = CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()),
                               b.data(), static_cast<int>(b.size()));
  return r - CSTR_EQUAL;
}

// The locale's sort key of the line under the same flags. Keys compare byte by byte as CompareStringA
// compares the lines; making each line's key once spares sorting and searching the conversions that
// every CompareStringA call repeats. Lines hold no zero byte, so the key is taken of the line with its
// terminator, which gives an empty line its key too.
inline std::string LineSortKey(const std::string& line) {
  std::string key(line.size() * 4 + 32, '\0');
  int n = LCMapStringA(LOCALE_USER_DEFAULT, LCMAP_SORTKEY | NORM_IGNORECASE, line.c_str(), -1, &key[0],
                       static_cast<int>(key.size()));
  if (n == 0) {
    n = LCMapStringA(LOCALE_USER_DEFAULT, LCMAP_SORTKEY | NORM_IGNORECASE, line.c_str(), -1, nullptr, 0);
    if (n <= 0) return line;  // not expected; the raw bytes still give the line a place in the order
    key.assign(static_cast<size_t>(n), '\0');
    n = LCMapStringA(LOCALE_USER_DEFAULT, LCMAP_SORTKEY | NORM_IGNORECASE, line.c_str(), -1, &key[0], n);
  }
  key.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return key;
}
