// Files written whole or not at all, and file names that the ANSI code page spells exactly.
#pragma once

#include <optional>
#include <string>

// The name as the system's ANSI code page spells it (the add-in works in that code page), or nothing when
// the code page cannot spell it exactly: a lost character or a look-alike substitute could name another
// file than the one the script meant.
std::optional<std::wstring> ExactNarrowName(const std::wstring& name);

// Makes `bytes` the whole new contents of the file, creating it or replacing it. The bytes go to a
// scratch file in the same folder, are flushed, and the scratch file then takes the target's name, so an
// error (no access, bad path, full disk) leaves the target as it was and no scratch file behind.
bool WriteWholeFile(const std::wstring& path, const std::string& bytes);
