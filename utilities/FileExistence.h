// The existence test that every file method applies before it opens a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The packed local last-write date and time of the first entry that a directory search for the name
// (ANSI, wildcards allowed) finds, when that entry is not a directory and its date lies in 1980 to 2107;
// nothing otherwise.
std::optional<uint32_t> ExistingFileDate(const std::string& name);
