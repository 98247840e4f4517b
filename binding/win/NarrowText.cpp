#include "binding/NarrowText.h"

#include <windows.h>

#include <climits>

static_assert(kNarrowCodePage == CP_ACP && kUtf8CodePage == CP_UTF8);

std::string WideToCodePage(const std::wstring& text, unsigned codePage) {
  if (text.empty()) return std::string();
  int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                              nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::wstring CodePageToWide(const std::string& text, unsigned codePage) {
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::optional<std::string> WideToCodePageExact(const std::wstring& text, unsigned codePage) {
  if (text.empty()) return std::string();
  const int length = static_cast<int>(text.size());
  const UINT actual = codePage == CP_ACP ? GetACP() : codePage;
  const bool utf8 = actual == CP_UTF8;  // the flags below are refused for UTF-8
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL lost = FALSE;
  const int n =
      WideCharToMultiByte(codePage, flags, text.data(), length, nullptr, 0, nullptr, utf8 ? nullptr : &lost);
  if (n <= 0 || lost) return std::nullopt;
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, flags, text.data(), length, out.data(), n, nullptr, nullptr);
  if (CodePageToWide(out, codePage) != text) return std::nullopt;
  return out;
}

// Code pages of two-byte characters tell a trailing byte from a lead only from the text's start: the text
// is not cut.
size_t NarrowCharacterStart(std::string_view ansi, size_t) { return ansi.size(); }

size_t NarrowToHostUnits(std::string_view ansi, v8abi::WChar* out) {
  if (ansi.empty() || ansi.size() > static_cast<size_t>(INT_MAX)) return 0;
  const int size = static_cast<int>(ansi.size());
  const int units = MultiByteToWideChar(CP_ACP, 0, ansi.data(), size, nullptr, 0);
  if (units <= 0) return 0;
  if (out != nullptr) MultiByteToWideChar(CP_ACP, 0, ansi.data(), size, out, units);
  return static_cast<size_t>(units);
}

std::string LiteralToNarrow(const std::string& literal1251) { return literal1251; }

bool SameScriptName(const wchar_t* hostName, const std::wstring& name) {
  return CompareStringW(LOCALE_USER_DEFAULT, 0, hostName, -1, name.c_str(), -1) == CSTR_EQUAL;
}
