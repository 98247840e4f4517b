#include "utilities/portable/TextLines.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

bool IsControl(char c) { return static_cast<unsigned char>(c) <= 32; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// Keys go into blocks that double from the first size to the last, or take one line's need when that is
// more: a short text takes little, a long one few blocks.
constexpr size_t kFirstBlockSize = size_t{1} << 12;
constexpr size_t kLastBlockSize = size_t{1} << 20;

size_t AlignUp(size_t n) {
  constexpr size_t kAlign = alignof(KeyedLines::Line);
  return (n + kAlign - 1) / kAlign * kAlign;
}

}  // namespace

TextExtent MeasureText(std::string_view bytes) {
  const void* zero = std::memchr(bytes.data(), '\0', bytes.size());
  if (zero != nullptr) bytes = bytes.substr(0, static_cast<size_t>(static_cast<const char*>(zero) - bytes.data()));
  TextExtent extent;
  size_t begin = 0;
  size_t end = bytes.size();
  while (begin < end && IsControl(bytes[begin])) ++begin;
  while (end > begin && IsControl(bytes[end - 1])) --end;
  extent.begin = begin;
  extent.end = end;
  // The kept bytes start and end with codes above 32, so every line end among them lies wholly inside.
  const char* p = bytes.data();
  for (size_t i = begin; i < end; ++i) {
    if (p[i] == '\n') {
      ++extent.loneEnds;
    } else if (p[i] == '\r') {
      if (p[i + 1] == '\n') {
        ++i;  // CR LF stays as it is
      } else {
        ++extent.loneEnds;
      }
    }
  }
  return extent;
}

std::string_view LayOutText(char* buffer, size_t capacity, const TextExtent& extent) {
  const size_t kept = extent.end - extent.begin;
  if (extent.loneEnds == 0) return std::string_view(buffer + extent.begin, kept);
  size_t begin = extent.begin;
  if (capacity - extent.end < extent.loneEnds) {
    // Too little room after the kept bytes for them to grow in place: they move to the buffer's start.
    std::memmove(buffer, buffer + begin, kept);
    begin = 0;
  }
  // From the last byte back, each lone end becomes CR LF; the writer stays ahead of the reader by the ends
  // still to come, so nothing is overwritten before it is read.
  const char* const stop = buffer + begin;
  const char* read = stop + kept;
  char* write = buffer + begin + kept + extent.loneEnds;
  while (read > stop) {
    const char c = *--read;
    if (!IsLineEnd(c)) {
      *--write = c;
      continue;
    }
    if (c == '\n' && read > stop && read[-1] == '\r') --read;
    *--write = '\n';
    *--write = '\r';
  }
  return std::string_view(buffer + begin, kept + extent.loneEnds);
}

int CompareKeys(const KeyedLines::Line& x, const KeyedLines::Line& y) {
  const int r = std::memcmp(x.Key(), y.Key(), std::min(x.keySize, y.keySize));
  if (r != 0) return r;
  return x.keySize < y.keySize ? -1 : (x.keySize > y.keySize ? 1 : 0);
}

unsigned char* KeyedLines::Allot(size_t keyRoom) {
  const size_t need = sizeof(Line) + AlignUp(keyRoom);
  if (freeSize_ < need) {
    lastBlockSize_ = std::min(kLastBlockSize, lastBlockSize_ == 0 ? kFirstBlockSize : lastBlockSize_ * 2);
    const size_t size = std::max(lastBlockSize_, need);
    blocks_.emplace_back(new unsigned char[size]);
    free_ = blocks_.back().get();
    freeSize_ = size;
  }
  return free_;
}

KeyedLines::KeyedLines(char* bytes, size_t size, const KeyWriter& key) {
  const void* zero = std::memchr(bytes, '\0', size);
  if (zero != nullptr) size = static_cast<size_t>(static_cast<const char*>(zero) - bytes);
  size_t start = 0;
  while (start < size) {
    size_t end = start;
    while (end < size && !IsLineEnd(bytes[end])) ++end;
    size_t next = end + 1;
    if (end < size && bytes[end] == '\r' && next < size && bytes[next] == '\n') ++next;
    bytes[end] = '\0';
    const size_t length = end - start;

    // The key gets what is left of the block, at least four bytes a character and some more; a key that
    // needs more than that is made again in a block of its own.
    unsigned char* at = Allot(length * 4 + 32);
    size_t room = freeSize_ - sizeof(Line);
    size_t keySize = key(bytes + start, length, reinterpret_cast<char*>(at + sizeof(Line)), room);
    if (keySize > room) {
      at = Allot(keySize);
      room = freeSize_ - sizeof(Line);
      keySize = key(bytes + start, length, reinterpret_cast<char*>(at + sizeof(Line)), room);
      if (keySize > room) keySize = 0;
    }
    const Line* line = new (at) Line{bytes + start, length, sorted_.size(), keySize};
    const size_t used = sizeof(Line) + AlignUp(keySize);
    free_ += used;
    freeSize_ -= used;
    sorted_.push_back(line);
    start = next;
  }
  std::sort(sorted_.begin(), sorted_.end(), [](const Line* x, const Line* y) {
    const int r = CompareKeys(*x, *y);
    return r != 0 ? r < 0 : x->index < y->index;
  });
}

namespace {

// Appends to `taken` every non-empty line of `from` that `other` has no equal of: one walk over both
// sorted lists, as each line of `from` can only find its equal at or after where the previous one stopped.
void TakeMissing(const KeyedLines& from, const KeyedLines& other, std::vector<const KeyedLines::Line*>& taken) {
  auto o = other.Sorted().begin();
  const auto end = other.Sorted().end();
  for (const KeyedLines::Line* line : from.Sorted()) {
    while (o != end && CompareKeys(**o, *line) < 0) ++o;
    if (line->length > 0 && (o == end || CompareKeys(**o, *line) != 0)) taken.push_back(line);
  }
}

}  // namespace

std::string LineDifferenceText(const KeyedLines& a, const KeyedLines& b) {
  std::vector<const KeyedLines::Line*> taken;
  if (a.Count() != b.Count()) {
    TakeMissing(b, a, taken);
    TakeMissing(a, b, taken);
  } else {
    TakeMissing(a, b, taken);
    TakeMissing(b, a, taken);
  }
  size_t size = 0;
  for (const KeyedLines::Line* line : taken) size += line->length + 2;
  std::string text;
  text.reserve(size);
  for (const KeyedLines::Line* line : taken) text.append(line->text, line->length).append("\r\n");
  return text;
}
