// Dates of files as text, in the user's regional formats.
#pragma once

#include <cstdint>
#include <string>

// Reads the user's short date and long time formats. They are read once: the first call (at library
// load) fixes them for the life of the library; later calls change nothing.
void LoadDateFormats();

// The short date, then, unless the time is exactly midnight, a blank and the long time (ANSI).
std::string FormatFileDate(uint32_t packed);
