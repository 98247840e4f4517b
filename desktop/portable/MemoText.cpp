#include "desktop/portable/MemoText.h"

std::string WithCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string LineToAppend(std::string_view line, bool lastLineEmpty) {
  const std::string body = WithCrLf(line);
  return lastLineEmpty ? body + "\r\n" : "\r\n" + body;
}

bool IsClearToken(std::string_view text) { return text == "&&CLEAR_TEXT&&"; }
