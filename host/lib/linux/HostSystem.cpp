// The Linux side of the host emulation: no frame, a loop that waits for queued events, and the add-in
// loaded with dlopen.
#include "host/lib/HostSystem.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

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
