// Timing and file helpers shared by the benchmark programs (each bench/*.cpp is a program of its own).
#pragma once

#include <windows.h>

#include <string>

namespace bench {

// Seconds on the performance counter, from an arbitrary start.
inline double Seconds() {
  static const LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The mean time of body(i) for i from 0 to calls - 1, in milliseconds.
template <typename Body>
double MillisecondsPerCall(int calls, Body body) {
  const double start = Seconds();
  for (int i = 0; i < calls; ++i) body(i);
  return (Seconds() - start) * 1000.0 / calls;
}

inline bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Replaces the file with the bytes; false when not all of them were written.
inline bool WriteWholeFile(const std::wstring& path, const std::string& bytes) {
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  CloseHandle(file);
  return ok;
}

}  // namespace bench
