// Code page 1251 as the Windows build converts texts to and from it (WideCharToMultiByte and
// MultiByteToWideChar with flags 0): the cipher's texts on Linux, so that each system enciphers the same
// bytes. Characters that 1251 lacks become the look-alikes Windows picks for them, or "?"; a character
// beyond the basic plane is two UTF-16 units to Windows, so two "?".
#pragma once

#include <string>

std::string WideTo1251(const std::wstring& text);
std::wstring WideFrom1251(const std::string& bytes);
