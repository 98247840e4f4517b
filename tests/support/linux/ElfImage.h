// What an ELF file of either class offers and needs of the dynamic loader, read from the file itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct ElfImage {
  unsigned elfClass = 0;             // ELFCLASS32 or ELFCLASS64
  unsigned machine = 0;              // e_machine: EM_386, EM_X86_64
  std::vector<std::string> exports;  // defined dynamic symbols that other objects may bind to, sorted
  std::vector<std::string> needed;   // DT_NEEDED, in the file's order
  // The symbol versions it needs of each library (the version-needs section), as "file:version".
  std::vector<std::string> versionsNeeded;
};

// Nothing when the file cannot be read or is no little-endian ELF file.
std::optional<ElfImage> ReadElfImage(const std::string& path);

// The newest "GLIBC_x.y[.z]" version among `versions` ("file:version" or bare names), as its number
// "x.y[.z]"; the empty text when none is a C library version.
std::string NewestCLibraryVersion(const std::vector<std::string>& versions);

// True when dotted version a is newer than b ("2.28" > "2.17", "2.3.4" < "2.17").
bool VersionNewer(const std::string& a, const std::string& b);

}  // namespace testing_support
