// The integer text form that host texts are read in: optional leading spaces, an optional sign, then
// decimal digits or a hexadecimal number after "$", "x", "X", "0x" or "0X". Nothing may follow.
#pragma once

#include <cstdint>
#include <string>

// False when the text is not an integer of that form (or a decimal number is out of 32-bit range).
bool ParseIntegerText(const std::string& text, int32_t& value);
