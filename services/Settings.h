// The add-in's two settings, read once at load from HKEY_CURRENT_USER\Software\V8Uzi (string values),
// falling back to the delivered values.
#pragma once

#include <string>

struct Settings {
  std::string CentralServerHost = "localhost";
  std::string DefaultKeyPhrase = "C09E1F8D2E7";
};

const Settings& CurrentSettings();
void LoadSettings();
// Back to the delivered values, as before the library loaded.
void ReleaseSettings();
