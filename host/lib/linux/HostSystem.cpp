// The Linux side of the host emulation: no frame, a loop that waits for queued events, and the add-in
// loaded with dlopen.
#include "host/lib/HostSystem.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "binding/portable/HostText.h"

namespace host {

std::wstring ProgramFolder() {
  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  const std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
  return WideFromUtf8(path.substr(0, path.find_last_of('/') + 1));
}

// A bare name is looked up beside the program, as Windows looks first there: dlopen would search the
// system's folders instead.
LibraryHandle OpenLibrary(const std::wstring& path) {
  const std::wstring file = path.find(L'/') == std::wstring::npos ? ProgramFolder() + path : path;
  return dlopen(Utf8FromWide(file).c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* LibraryExport(LibraryHandle library, const char* name) { return dlsym(library, name); }

bool CloseLibrary(LibraryHandle library) {
  // The file as the loader knows it: asked again after the close, the loader answers only if it kept it.
  link_map* map = nullptr;
  std::string file;
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr) {
    file = map->l_name;
  }
  dlclose(library);
  if (file.empty()) return false;
  void* again = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (again == nullptr) return false;
  dlclose(again);
  return true;
}

namespace {

// Little-endian field of an ELF image; 0 past its end.
uint64_t Field(const std::string& image, size_t at, size_t width) {
  if (at + width > image.size()) return 0;
  uint64_t value = 0;
  for (size_t i = width; i-- > 0;) value = value << 8 | static_cast<unsigned char>(image[at + i]);
  return value;
}

}  // namespace

// The contents of the section ".v8uzi_version", found through the section headers (both ELF classes).
std::wstring LibraryVersion(const std::wstring& path) {
  std::ifstream file(Utf8FromWide(path.find(L'/') == std::wstring::npos ? ProgramFolder() + path : path),
                     std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  static const char kMagic[] = {'\x7f', 'E', 'L', 'F'};
  if (image.size() < 64 || std::memcmp(image.data(), kMagic, sizeof(kMagic)) != 0) return L"";
  const bool wide = image[4] == 2;
  const size_t word = wide ? 8 : 4;
  const uint64_t sectionTable = Field(image, wide ? 40 : 32, word);
  const uint64_t entrySize = Field(image, wide ? 58 : 46, 2);
  const uint64_t count = Field(image, wide ? 60 : 48, 2);
  const uint64_t namesIndex = Field(image, wide ? 62 : 50, 2);
  // A section header: name offset at 0; file offset and size after the type, flags and address.
  const auto offsetOf = [&](uint64_t i) {
    return Field(image, sectionTable + i * entrySize + (wide ? 24 : 16), word);
  };
  const auto sizeOf = [&](uint64_t i) {
    return Field(image, sectionTable + i * entrySize + (wide ? 32 : 20), word);
  };
  const uint64_t names = offsetOf(namesIndex);
  static const char kName[] = ".v8uzi_version";
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t name = names + Field(image, sectionTable + i * entrySize, 4);
    if (name + sizeof(kName) > image.size() || std::memcmp(image.data() + name, kName, sizeof(kName)) != 0)
      continue;
    const uint64_t at = offsetOf(i), size = sizeOf(i);
    if (at + size > image.size()) return L"";
    return WideFromUtf8(std::string(image.c_str() + at, strnlen(image.data() + at, size)));
  }
  return L"";
}

void WakeMessageLoop(void*) {}  // the loop waits on the connection's own condition

void EmulatedHost::OpenFrame() {}

void EmulatedHost::CloseFrame() {}

void EmulatedHost::Pump(int milliseconds) {
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds);
  for (;;) {
    connection_->Deliver();
    if (!connection_->WaitQueued(end)) return;
  }
}

}  // namespace host
