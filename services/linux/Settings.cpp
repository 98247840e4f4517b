// The settings on Linux: lines "Name=value" in $XDG_CONFIG_HOME/V8Uzi/settings (~/.config when the
// variable is unset), UTF-8, read once at load; the names are those of the Windows registry values.
#include "services/Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>

#include "binding/linux/FileDescriptor.h"

namespace {

// Two short lines need far less; anything larger is not this file, and is left unread.
constexpr size_t kMaxSettingsBytes = 8 * 1024;

Settings& Current() {
  static Settings settings;
  return settings;
}

std::string SettingsFile() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config) + "/V8Uzi/settings";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return std::string();
  return std::string(home) + "/.config/V8Uzi/settings";
}

bool SmallRegularFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_size >= 0 && static_cast<size_t>(st.st_size) <= kMaxSettingsBytes;
}

// The file's bytes, when it is a regular file (a link to one included) within the limit. The library
// loads inside the host's dlopen: whatever else has the name, a FIFO that would wait for a writer or a
// device that never ends, is neither waited for nor read. The open does not block either way.
bool ReadSettingsFile(const std::string& path, std::string& bytes) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !SmallRegularFile(st)) return false;
  const FileDescriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file || fstat(file.Get(), &st) != 0 || !SmallRegularFile(st)) return false;  // replaced meanwhile
  bytes.assign(kMaxSettingsBytes + 1, '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = read(file.Get(), &bytes[got], bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > kMaxSettingsBytes) return false;  // grew past the limit since it was looked at
  bytes.resize(got);
  return true;
}

}  // namespace

const Settings& CurrentSettings() { return Current(); }

void ReleaseSettings() { Current() = Settings(); }

void LoadSettings() {
  Current() = Settings();
  const std::string path = SettingsFile();
  std::string bytes;
  if (path.empty() || !ReadSettingsFile(path, bytes)) return;
  std::istringstream file(bytes);
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq);
    if (name == "CentralServerHost") Current().CentralServerHost = line.substr(eq + 1);
    if (name == "DefaultKeyPhrase") Current().DefaultKeyPhrase = line.substr(eq + 1);
  }
}
