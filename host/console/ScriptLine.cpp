#include "host/console/ScriptLine.h"

#include <cwctype>

namespace {

class Parser {
 public:
  explicit Parser(const std::wstring& text) : s_(text) {}

  void SkipBlanks() {
    while (i_ < s_.size() && (s_[i_] == L' ' || s_[i_] == L'\t' || s_[i_] == L'\r')) ++i_;
  }
  bool AtEnd() {
    SkipBlanks();
    return i_ >= s_.size() || s_[i_] == L'#';
  }
  bool Take(wchar_t c) {
    SkipBlanks();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  static bool NameChar(wchar_t c) { return std::iswalnum(c) || c == L'_' || (c >= 0x400 && c <= 0x4FF); }
  std::wstring Name() {
    SkipBlanks();
    size_t start = i_;
    while (i_ < s_.size() && NameChar(s_[i_])) ++i_;
    if (start == i_) Fail("a name was expected");
    return s_.substr(start, i_ - start);
  }
  host::Arg Value() {
    SkipBlanks();
    if (i_ >= s_.size()) Fail("a value was expected");
    if (s_[i_] == L'"') return host::A(Quoted());
    if (s_[i_] == L'-' || s_[i_] == L'+' || std::iswdigit(s_[i_])) return Number();
    std::wstring word = Name();
    if (word == L"true" || word == L"Истина") return host::A(true);
    if (word == L"false" || word == L"Ложь") return host::A(false);
    if (word == L"Undefined" || word == L"Неопределено") return host::Arg::Undefined();
    Fail("unknown value");
    return host::Arg{};
  }
  bool Peek(wchar_t c) {
    SkipBlanks();
    return i_ < s_.size() && s_[i_] == c;
  }
  [[noreturn]] void Fail(const std::string& why) {
    throw host::ScriptError(why + " at column " + std::to_string(i_ + 1));
  }

 private:
  std::wstring Quoted() {
    ++i_;  // opening quote
    std::wstring text;
    for (;;) {
      if (i_ >= s_.size()) Fail("the text has no closing quote");
      wchar_t c = s_[i_++];
      if (c == L'"') {
        if (i_ < s_.size() && s_[i_] == L'"') {
          text += L'"';
          ++i_;
          continue;
        }
        return text;
      }
      text += c;
    }
  }
  host::Arg Number() {
    size_t start = i_;
    if (s_[i_] == L'-' || s_[i_] == L'+') ++i_;
    size_t digits = i_;
    while (i_ < s_.size() && std::iswdigit(s_[i_])) ++i_;
    if (digits == i_) Fail("digits were expected");
    long long n = std::stoll(s_.substr(start, i_ - start));
    if (n < INT32_MIN || n > INT32_MAX) Fail("the number is out of range");
    return host::A(static_cast<int32_t>(n));
  }

  const std::wstring& s_;
  size_t i_ = 0;
};

}  // namespace

Statement ParseStatement(const std::wstring& line) {
  Parser p(line);
  Statement st;
  if (p.AtEnd()) return st;
  st.name = p.Name();
  if (st.name == L"pump") {
    host::Arg ms = p.Value();
    if (ms.kind != host::Arg::Integer || ms.integer < 0) p.Fail("pump takes milliseconds");
    st.kind = Statement::Pump;
    st.milliseconds = ms.integer;
  } else if (p.Take(L'(')) {
    st.kind = Statement::Call;
    if (!p.Take(L')')) {
      for (;;) {
        if (p.Peek(L',') || p.Peek(L')')) {
          st.args.push_back(host::Arg::Missing());
        } else {
          st.args.push_back(p.Value());
        }
        if (p.Take(L')')) break;
        if (!p.Take(L',')) p.Fail("',' or ')' was expected");
      }
    }
  } else if (p.Take(L'=')) {
    st.kind = Statement::SetProperty;
    st.args.push_back(p.Value());
  } else {
    st.kind = Statement::GetProperty;
  }
  if (!p.AtEnd()) p.Fail("unexpected text after the statement");
  return st;
}
