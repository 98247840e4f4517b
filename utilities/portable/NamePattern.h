// File-name patterns as a directory search reads them: "*" stands for any characters, none included,
// and "?" for exactly one; stars and dots at the pattern's end may also stand for nothing, so that
// "name.*" and "name." find "name" as on Windows; everything else stands for itself, case and all.
#pragma once

#include <string_view>

bool HasWildcards(std::wstring_view pattern);
bool MatchesPattern(std::wstring_view pattern, std::wstring_view name);
