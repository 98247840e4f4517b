// Texts between the component's wide strings and the host's UTF-16 units. On Windows both are the same
// 16-bit units; on Linux a wide string holds UTF-32 and the host's text is UTF-16, so characters beyond
// the basic plane become surrogate pairs on the way out and pairs are joined on the way in. A lone
// surrogate, or a wide character that no UTF-16 can hold, becomes U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "binding/portable/NativeAbi.h"

using HostString = std::basic_string<v8abi::WChar>;

// The wide text of host units, up to the first zero (null reads as empty), or exactly `units` of them.
std::wstring WideFromHost(const v8abi::WChar* text);
std::wstring WideFromHost(const v8abi::WChar* text, size_t units);
// The number of host units the text takes, without its terminator.
size_t HostUnits(const std::wstring& text);
// Writes the text's HostUnits(text) units and a terminator to `out`.
void WriteHostUnits(const std::wstring& text, v8abi::WChar* out);
HostString ToHostString(const std::wstring& text);

// UTF-8, the ANSI encoding of Linux builds and the one some peers speak; malformed bytes read as U+FFFD,
// one for each maximal bad sequence, as Windows' own decoder does.
std::wstring WideFromUtf8(std::string_view bytes);
std::string Utf8FromWide(const std::wstring& text);
// UTF-8 straight into host units: the count first (out == nullptr), then the units themselves.
size_t Utf8ToHostUnits(std::string_view bytes, v8abi::WChar* out);
// The first byte at or after `at` that no sequence begun before it takes in (any byte but 80 to BF), so
// that the bytes converted in two parts cut there give the units of the whole; the size when there is none.
size_t Utf8CharacterStart(std::string_view bytes, size_t at);
