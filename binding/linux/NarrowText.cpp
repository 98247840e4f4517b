// Code pages on Linux: the system's encoding is UTF-8, and other code pages (1251 for the cipher's text)
// go through iconv.
#include "binding/NarrowText.h"

#include <iconv.h>

#include <cerrno>
#include <string>

#include "binding/portable/HostText.h"

namespace {

bool IsUtf8(unsigned codePage) { return codePage == kNarrowCodePage || codePage == kUtf8CodePage; }

std::string CharsetOf(unsigned codePage) { return "CP" + std::to_string(codePage); }

// The wide characters as UTF-32 in the machine's order, which is what wchar_t holds here.
constexpr const char* kWideCharset = "WCHAR_T";

class Converter {
 public:
  Converter(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts all of `in`; an input unit that the target cannot spell, or a malformed one, is replaced by
  // `fallback` (already in the target's encoding) unless `exact`, when the conversion fails.
  bool Run(const char* in, size_t inBytes, size_t unit, const std::string& fallback, bool exact,
           std::string& out) {
    char buffer[4096];
    char* src = const_cast<char*>(in);
    size_t left = inBytes;
    while (left > 0) {
      char* dst = buffer;
      size_t room = sizeof(buffer);
      const size_t r = iconv(cd_, &src, &left, &dst, &room);
      out.append(buffer, static_cast<size_t>(dst - buffer));
      if (r != static_cast<size_t>(-1)) continue;
      if (errno == E2BIG) continue;
      if (exact) return false;
      out += fallback;  // EILSEQ or EINVAL: skip one input unit
      const size_t skip = left < unit ? left : unit;
      src += skip;
      left -= skip;
    }
    return true;
  }

 private:
  iconv_t cd_;
};

}  // namespace

std::string WideToCodePage(const std::wstring& text, unsigned codePage) {
  if (IsUtf8(codePage)) return Utf8FromWide(text);
  std::string out;
  Converter c(CharsetOf(codePage), kWideCharset);
  if (!c.ok()) return out;
  c.Run(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t), sizeof(wchar_t), "?",
        false, out);
  return out;
}

std::wstring CodePageToWide(const std::string& text, unsigned codePage) {
  if (IsUtf8(codePage)) return WideFromUtf8(text);
  std::string bytes;
  Converter c(kWideCharset, CharsetOf(codePage));
  if (!c.ok()) return std::wstring();
  const wchar_t replacement = 0xFFFD;
  c.Run(text.data(), text.size(), 1,
        std::string(reinterpret_cast<const char*>(&replacement), sizeof(wchar_t)), false, bytes);
  return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

std::optional<std::string> WideToCodePageExact(const std::wstring& text, unsigned codePage) {
  if (IsUtf8(codePage)) {
    std::string out = Utf8FromWide(text);
    if (WideFromUtf8(out) != text) return std::nullopt;  // a lone surrogate or a character beyond Unicode
    return out;
  }
  std::string out;
  Converter c(CharsetOf(codePage), kWideCharset);
  if (!c.ok() || !c.Run(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t),
                        sizeof(wchar_t), "", true, out)) {
    return std::nullopt;
  }
  if (CodePageToWide(out, codePage) != text) return std::nullopt;
  return out;
}

size_t NarrowToHostUnits(std::string_view ansi, v8abi::WChar* out) { return Utf8ToHostUnits(ansi, out); }

size_t NarrowCharacterStart(std::string_view ansi, size_t at) { return Utf8CharacterStart(ansi, at); }

std::string LiteralToNarrow(const std::string& literal1251) {
  return ToNarrow(CodePageToWide(literal1251, 1251));
}

bool SameScriptName(const wchar_t* hostName, const std::wstring& name) { return name == hostName; }
