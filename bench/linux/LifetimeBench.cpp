// The Linux library loaded and unloaded again and again, as a server process does for each session: what
// each cycle leaves behind in the heap and in the resident set, beside a library with the same exports
// that keeps nothing (the tests' IsolatedAddIn), cycled the same way in the same run.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "host/lib/EmulatedHost.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr int kWarmUp = 20;
constexpr int kCycles = 600;

long long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

long long HeapBytes() { return static_cast<long long>(testing_support::MemoryInUse()); }

void Measure(const char* what, const std::function<void()>& cycle) {
  for (int i = 0; i < kWarmUp; ++i) cycle();
  const long long heap = HeapBytes(), resident = ResidentBytes();
  for (int i = 0; i < kCycles; ++i) cycle();
  const long long heapGrown = HeapBytes() - heap, residentGrown = ResidentBytes() - resident;
  std::printf("%-44s heap %+9lld B (%+7.1f B/cycle)   resident %+9lld B (%+8.1f B/cycle)\n", what, heapGrown,
              static_cast<double>(heapGrown) / kCycles, residentGrown,
              static_cast<double>(residentGrown) / kCycles);
}

}  // namespace

int main() {
  testing_support::TempDir dir;
  const std::wstring first = dir.Write(L"a.txt", "one\ntwo\n");
  const std::wstring second = dir.Write(L"b.txt", "two\nthree\n");
  std::printf("%d load/unload cycles after %d to warm up\n", kCycles, kWarmUp);
  const std::string reference = host::Utf8(host::ProgramFolder() + testing_support::LibraryFile(L"IsolatedAddIn"));
  Measure("reference: dlopen/dlclose of IsolatedAddIn", [&] {
    void* library = dlopen(reference.c_str(), RTLD_NOW);
    if (library != nullptr) dlclose(library);
  });
  Measure("libV8Uzi.so, one object, file methods", [&] {
    host::EmulatedHost h;
    h.Call(L"FileMD5", {host::A(first)});
    h.Call(L"FileCRC32", {host::A(first)});
    h.Call(L"ReadTextFile", {host::A(first)});
    h.Call(L"CompareTextFiles", {host::A(first), host::A(second)});
    h.Call(L"FileCreateDate", {host::A(first)});
    h.Call(L"EncryptString", {host::A(L"текст")});
  });
  return 0;
}
