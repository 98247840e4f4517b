#include "utilities/portable/NamePattern.h"

bool HasWildcards(std::wstring_view pattern) {
  return pattern.find_first_of(L"*?") != std::wstring_view::npos;
}

bool MatchesPattern(std::wstring_view pattern, std::wstring_view name) {
  // One pass, going back only to just after the latest "*": that star takes one more character.
  size_t p = 0, n = 0;
  size_t star = std::wstring_view::npos, starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == L'?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      starName = n;
    } else if (star != std::wstring_view::npos) {
      p = star + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  // Stars and dots left over match the end of the name, as they do in a Windows search: "name.*" and
  // "name." find a name without an extension.
  while (p < pattern.size() && (pattern[p] == L'*' || pattern[p] == L'.')) ++p;
  return p == pattern.size();
}
