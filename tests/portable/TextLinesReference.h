// The first, plain forms of the text-file algorithms, kept as references for the tests: a line list of
// strings, joined and trimmed for ReadTextFile; sorted lists and one binary search per line for
// CompareTextFiles. The add-in does the same work in place and in one walk; the tests check that the
// results are equal.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace reference {

using LineList = std::vector<std::string>;

inline LineList SplitLines(std::string_view bytes) {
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

inline std::string JoinLines(const LineList& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

inline std::string TrimControls(std::string_view text) {
  auto isControl = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && isControl(text[begin])) ++begin;
  while (end > begin && isControl(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

// ReadTextFile's text of a file's bytes.
inline std::string FileText(std::string_view bytes) { return TrimControls(JoinLines(SplitLines(bytes))); }

// Three-way comparison of two lines, or a line's collation key (keys compare byte by byte).
using LineCompare = std::function<int(const std::string&, const std::string&)>;
using LineKey = std::function<std::string(const std::string&)>;

namespace detail {

template <class Item, class Less>
LineList Difference(std::vector<Item> a, std::vector<Item> b, Less less) {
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

}  // namespace detail

// CompareTextFiles' difference of two line lists, ordered by a comparison.
inline LineList LineDifference(const LineList& a, const LineList& b, const LineCompare& compare) {
  std::vector<detail::LineItem> x, y;
  for (const std::string& line : a) x.push_back({&line});
  for (const std::string& line : b) y.push_back({&line});
  return detail::Difference(x, y, [&compare](const detail::LineItem& p, const detail::LineItem& q) {
    return compare(*p.line, *q.line) < 0;
  });
}

// The same, ordered by keys made once per line.
inline LineList LineDifferenceByKey(const LineList& a, const LineList& b, const LineKey& key) {
  std::vector<detail::KeyedItem> x, y;
  for (const std::string& line : a) x.push_back({&line, key(line)});
  for (const std::string& line : b) y.push_back({&line, key(line)});
  return detail::Difference(
      x, y, [](const detail::KeyedItem& p, const detail::KeyedItem& q) { return p.key < q.key; });
}

}  // namespace reference
