#include "utilities/portable/TextLines.h"

#include <algorithm>

namespace {

// Both entry points run this on items that carry their line; `less` orders items.
template <class Item, class Less>
LineList Difference(std::vector<Item> a, std::vector<Item> b, Less less) {
  // A stable sort keeps lines that compare equal in file order, so the result does not depend on the
  // sort's internals.
  std::stable_sort(a.begin(), a.end(), less);
  std::stable_sort(b.begin(), b.end(), less);

  LineList result;
  auto takeMissing = [&](const std::vector<Item>& from, const std::vector<Item>& other) {
    for (const Item& item : from) {
      if (item.line->empty()) continue;
      if (!std::binary_search(other.begin(), other.end(), item, less)) result.push_back(*item.line);
    }
  };
  if (a.size() != b.size()) {
    takeMissing(b, a);
    takeMissing(a, b);
  } else {
    takeMissing(a, b);
    takeMissing(b, a);
  }
  return result;
}

struct LineItem {
  const std::string* line;
};

struct KeyedItem {
  const std::string* line;
  std::string key;
};

template <class Item, class Make>
std::vector<Item> Items(const LineList& lines, Make make) {
  std::vector<Item> items;
  items.reserve(lines.size());
  for (const std::string& line : lines) items.push_back(make(line));
  return items;
}

}  // namespace

LineList SplitLines(std::string_view bytes) {
  const size_t zero = bytes.find('\0');
  if (zero != std::string_view::npos) bytes = bytes.substr(0, zero);

  LineList lines;
  size_t start = 0;
  while (start < bytes.size()) {
    const size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(bytes.substr(start));
      break;
    }
    lines.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
    if (bytes[end] == '\r' && start < bytes.size() && bytes[start] == '\n') ++start;
  }
  return lines;
}

std::string JoinLines(const LineList& lines) {
  size_t size = 0;
  for (const std::string& line : lines) size += line.size() + 2;
  std::string text;
  text.reserve(size);
  for (const std::string& line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

std::string TrimControls(std::string_view text) {
  auto isControl = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && isControl(text[begin])) ++begin;
  while (end > begin && isControl(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

LineList LineDifference(const LineList& a, const LineList& b, const LineCompare& compare) {
  auto make = [](const std::string& line) { return LineItem{&line}; };
  auto less = [&compare](const LineItem& x, const LineItem& y) { return compare(*x.line, *y.line) < 0; };
  return Difference(Items<LineItem>(a, make), Items<LineItem>(b, make), less);
}

LineList LineDifferenceByKey(const LineList& a, const LineList& b, const LineKey& key) {
  auto make = [&key](const std::string& line) { return KeyedItem{&line, key(line)}; };
  auto less = [](const KeyedItem& x, const KeyedItem& y) { return x.key < y.key; };
  return Difference(Items<KeyedItem>(a, make), Items<KeyedItem>(b, make), less);
}
