// Hexadecimal form of byte strings, as the string cipher writes and reads its cipher texts.
#pragma once

#include <string>
#include <string_view>

// Two upper-case digits per byte, high digit first, no separators.
std::string BytesToHex(std::string_view bytes);

// One byte per pair of characters; digits of either case. A pair that is not two hexadecimal digits
// gives a space (0x20); an odd last character is ignored.
std::string HexToBytes(std::string_view text);
