// What a 64-bit ELF file offers and needs of the dynamic loader, read from the file itself.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct ElfImage {
  std::vector<std::string> exports;  // defined dynamic symbols that other objects may bind to, sorted
  std::vector<std::string> needed;   // DT_NEEDED, in the file's order
};

// Nothing when the file cannot be read or is no 64-bit little-endian ELF file.
std::optional<ElfImage> ReadElfImage(const std::string& path);

}  // namespace testing_support
