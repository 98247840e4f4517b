// The owners of Windows handles: Owned<Traits> with the traits of each kind.
#pragma once

#include <windows.h>

#include "binding/portable/Owned.h"

// Closed with CloseHandle. CreateFile fails with INVALID_HANDLE_VALUE while CreateThread, CreateEvent and
// OpenProcess fail with NULL, so both mean "none".
struct KernelTraits {
  using Handle = HANDLE;
  static Handle Empty() { return nullptr; }
  static bool IsEmpty(Handle h) { return h == nullptr || h == INVALID_HANDLE_VALUE; }
  static void Close(Handle h) { CloseHandle(h); }
};
struct FindTraits {
  using Handle = HANDLE;
  static Handle Empty() { return INVALID_HANDLE_VALUE; }
  static bool IsEmpty(Handle h) { return h == INVALID_HANDLE_VALUE; }
  static void Close(Handle h) { FindClose(h); }
};
struct RegistryKeyTraits {
  using Handle = HKEY;
  static Handle Empty() { return nullptr; }
  static bool IsEmpty(Handle h) { return h == nullptr; }
  static void Close(Handle h) { RegCloseKey(h); }
};

using KernelHandle = Owned<KernelTraits>;
using FindHandle = Owned<FindTraits>;
using RegistryKey = Owned<RegistryKeyTraits>;
