// The name of the scratch file that a whole-file write fills before it takes the target's name.
#pragma once

#include <cstdint>
#include <string>

// The folder part of a file name as written: up to and including its last '\' or '/', or a bare drive
// ("C:" of "C:name"); empty for a bare name.
std::wstring FolderPart(const std::wstring& fileName);

// A scratch name in the target's own folder, so that the final rename stays on one volume. It does not
// grow with the target's own name: "~v8u", the process id and a serial number in hexadecimal, ".tmp".
std::wstring TempSiblingName(const std::wstring& target, uint32_t processId, uint32_t serial);
