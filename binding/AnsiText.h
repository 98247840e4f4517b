// Conversions between the host's UTF-16 texts and the system ANSI code page used inside the add-in.
// Characters that the code page lacks become its default character.
#pragma once

#include <string>

std::string ToAnsi(const std::wstring& text);
std::wstring FromAnsi(const std::string& text);
