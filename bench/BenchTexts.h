// The texts the file benchmarks read and compare, the same shape in every build: lines of words drawn by
// a fixed generator, so that two runs, and two systems, measure the same lines. Each program supplies
// the words in its own encoding and writes the files its own way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct Random {
  uint32_t x;
  uint32_t Next() { return x = x * 1103515245u + 12345u, (x >> 8) & 0xFFFFFF; }
};

constexpr int kWordCount = 12;
inline const char* const kAsciiWords[kWordCount] = {"alpha", "Beta",  "gamma", "DELTA", "epsilon", "order",
                                                    "line",  "value", "Zeta",  "co-op", "it's",    "ledger"};

// Three to eight words and a number.
inline std::string MakeLine(Random& random, const char* const* words) {
  std::string line;
  const int n = 3 + static_cast<int>(random.Next() % 6);
  for (int k = 0; k < n; ++k) line += std::string(words[random.Next() % kWordCount]) + " ";
  line += std::to_string(random.Next() % 100000);
  return line;
}

// The texts of two files of mostly the same lines, B's in another order and every third in upper case
// (by `upper`), each with some lines of its own (every 50th), some lines twice, and empty lines.
template <class Upper>
std::pair<std::string, std::string> LineFileTexts(int lines, const char* const* words, Upper upper) {
  Random random{12345};
  std::vector<std::string> common;
  common.reserve(static_cast<size_t>(lines));
  for (int i = 0; i < lines; ++i) common.push_back(MakeLine(random, words));
  std::vector<size_t> order(common.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  for (size_t i = order.size() - 1; i > 0; --i) std::swap(order[i], order[random.Next() % (i + 1)]);
  std::string textA, textB;
  for (size_t i = 0; i < common.size(); ++i) {
    textA += common[i] + (i % 50 == 0 ? " own\r\n" : "\r\n");
    if (i % 97 == 0) textA += common[i] + "\r\n";
    if (i % 1000 == 0) textA += "\r\n";
  }
  for (size_t i : order) {
    std::string line = common[i];
    if (i % 50 == 1) line += " extra";
    if (i % 3 == 0) upper(line);
    textB += line + "\r\n";
    if (i % 89 == 0) textB += line + "\r\n";
  }
  return {std::move(textA), std::move(textB)};
}

// About `size` bytes of lines of Latin and `cyrillic` words mixed, each ended by `end`, handed to
// `write(chunk)` a megabyte at a time; stops when `write` gives false, and gives what it gave last.
template <class Write>
bool WriteMixedText(size_t size, const char* end, const char* const* cyrillic, Write write) {
  Random random{777};
  std::string chunk;
  size_t done = 0;
  bool ok = true;
  while (ok && done < size) {
    chunk.clear();
    while (chunk.size() < (1 << 20) && done + chunk.size() < size) {
      chunk += MakeLine(random, random.Next() % 2 ? kAsciiWords : cyrillic);
      chunk += end;
    }
    ok = write(chunk);
    done += chunk.size();
  }
  return ok;
}

}  // namespace bench
