// Conversions between UTF-16 texts and the byte texts of a code page: the system's ANSI code page, used
// inside the add-in, or UTF-8, which some peers speak. Characters that the code page lacks become its
// default character.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "binding/portable/NativeAbi.h"

constexpr unsigned kNarrowCodePage = 0;    // the system's ANSI code page
constexpr unsigned kUtf8CodePage = 65001;  // UTF-8

std::string WideToCodePage(const std::wstring& text, unsigned codePage);
std::wstring CodePageToWide(const std::string& text, unsigned codePage);
// The text in the code page only when the code page spells every character exactly (no default
// character, no look-alike substitute, the same text back); nothing otherwise.
std::optional<std::string> WideToCodePageExact(const std::wstring& text, unsigned codePage);

// An ANSI text straight into host units: their count first (out == nullptr), then the units.
size_t NarrowToHostUnits(std::string_view ansi, v8abi::WChar* out);
// The first place at or after `at` where a character of the text starts, so that the text converted in
// two parts cut there gives the units of the whole; the text's size when there is none.
size_t NarrowCharacterStart(std::string_view ansi, size_t at);

inline std::string ToNarrow(const std::wstring& text) { return WideToCodePage(text, kNarrowCodePage); }
inline std::wstring FromNarrow(const std::string& text) { return CodePageToWide(text, kNarrowCodePage); }

// The system's text rules that need no conversion table of ours:
// a literal text of the library (Windows-1251) as the system's narrow text: unchanged on Windows, where
// the library's literals are used as they are; UTF-8 on Linux.
std::string LiteralToNarrow(const std::string& literal1251);
// Whether a name the host gives matches a member's name: case-sensitive, as the host's script names are
// matched; locale-aware on Windows (CompareStringW), unit for unit on Linux.
bool SameScriptName(const wchar_t* hostName, const std::wstring& name);
