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

CharLengths SingleByteLengths() {
  CharLengths lengths;
  lengths.fill(1);
  return lengths;
}

CharLengths DoubleByteLengths(const std::vector<std::pair<uint8_t, uint8_t>>& leadRanges) {
  CharLengths lengths = SingleByteLengths();
  for (const auto& [first, last] : leadRanges) {
    for (unsigned b = first; b <= last; ++b) lengths[b] = 2;
  }
  return lengths;
}

CharLengths Utf8Lengths() {
  CharLengths lengths = SingleByteLengths();
  // A stray continuation byte or an invalid lead stands for itself, as a decoder replaces it.
  for (unsigned b = 0xC2; b <= 0xDF; ++b) lengths[b] = 2;
  for (unsigned b = 0xE0; b <= 0xEF; ++b) lengths[b] = 3;
  for (unsigned b = 0xF0; b <= 0xF4; ++b) lengths[b] = 4;
  return lengths;
}

RowFit FixedRowFit(size_t bytes) {
  return [bytes](std::string_view rest) { return rest.size() < bytes ? rest.size() : bytes; };
}

namespace {

// The bytes of the first row of `rest`, a line without its break: all of it when it fits.
size_t RowLength(std::string_view rest, const RowFit& fit, const CharLengths& lengths) {
  size_t room = fit(rest);
  if (room > kLongestRow) room = kLongestRow;
  if (room >= rest.size()) return rest.size();
  size_t fits = 0;        // the end of the last whole character that fits
  size_t afterBlank = 0;  // the end of the last blank that fits, past the row's first character
  for (size_t at = 0; at < rest.size();) {
    const size_t next = at + lengths[static_cast<uint8_t>(rest[at])];
    if (next > room || next > rest.size()) break;
    if (at > 0 && (rest[at] == ' ' || rest[at] == '\t')) afterBlank = next;
    fits = at = next;
  }
  if (afterBlank > 0) return afterBlank;
  if (fits > 0) return fits;
  // Not even one character fits: it gets a row of its own.
  const size_t first = lengths[static_cast<uint8_t>(rest[0])];
  return first < rest.size() ? first : rest.size();
}

}  // namespace

size_t BreakRows(std::string_view text, size_t bytes, const RowFit& fit, const CharLengths& lengths,
                 std::string& out) {
  size_t at = 0;
  while (at < text.size()) {
    const size_t lineEnd = text.find("\r\n", at);
    const size_t end = lineEnd == std::string_view::npos ? text.size() : lineEnd;
    for (;;) {
      const size_t row = RowLength(text.substr(at, end - at), fit, lengths);
      out.append(text.substr(at, row));
      at += row;
      if (at >= end) break;
      out.append(kSoftBreak);
      if (at >= bytes) return at;
    }
    if (lineEnd != std::string_view::npos) {
      out += "\r\n";
      at += 2;
    }
    if (at >= bytes) break;
  }
  return at;
}

std::string BreakIntoRows(std::string_view text, const RowFit& fit, const CharLengths& lengths) {
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 8);
  BreakRows(text, text.size(), fit, lengths, out);
  return out;
}

std::string WithoutSoftBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t begin = 0;
  for (size_t at; (at = text.find(kSoftBreak, begin)) != std::string_view::npos;
       begin = at + kSoftBreak.size()) {
    out.append(text.substr(begin, at - begin));
  }
  out.append(text.substr(begin));
  return out;
}
