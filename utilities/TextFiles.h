// Text files read whole as ANSI line lists.
#pragma once

#include <optional>
#include <string>

#include "utilities/portable/TextLines.h"

// The file's lines (ANSI name), read while others may only read; nothing when it cannot be opened or
// read, or does not fit in memory.
std::optional<LineList> LoadLineList(const std::string& name);
