// The settings on Linux: lines "Name=value" in $XDG_CONFIG_HOME/V8Uzi/settings (~/.config when the
// variable is unset), UTF-8, read once at load; the names are those of the Windows registry values.
#include "services/Settings.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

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

}  // namespace

const Settings& CurrentSettings() { return Current(); }

void ReleaseSettings() { Current() = Settings(); }

void LoadSettings() {
  Current() = Settings();
  const std::string path = SettingsFile();
  if (path.empty()) return;
  std::ifstream file(path);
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
