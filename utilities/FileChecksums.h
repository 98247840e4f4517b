// Checksums of whole files, read in blocks so that memory use does not grow with the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "utilities/FileExistence.h"

// CRC-32 of the file (ANSI name), opened for reading and writing; nothing when it cannot be opened or read.
std::optional<uint32_t> FileCrc32(const std::string& name);

// MD5 text of the file, opened for reading while others may only read; empty when it cannot be opened
// or read.
std::string FileMd5Hex(const std::string& name);

// The same over a file already opened and not yet read, to the size it had at its opening: nothing (or
// empty) when a read fails or the file was not read whole as it was. A file of 8 MiB or more is read for
// its CRC-32 in parts at once, by threads of their own.
std::optional<uint32_t> OpenedFileCrc32(OpenedFile& file);
std::string OpenedFileMd5Hex(OpenedFile& file);
