#include "utilities/portable/TextLines.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "utilities/portable/RunTogether.h"

namespace {

bool IsControl(char c) { return static_cast<unsigned char>(c) <= 32; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// Keys go into blocks that double from the first size to the last, or take one line's need when that is
// more: a short text takes little, a long one few blocks.
constexpr size_t kFirstBlockSize = size_t{1} << 12;
constexpr size_t kLastBlockSize = size_t{1} << 20;

// A word of bytes tested at once: whether any of them is below 14 (CR is 13, LF 10), so that the scans for
// line ends pass most of a text a word at a time.
using Word = size_t;
constexpr size_t kWord = sizeof(Word);
constexpr Word kOnes = ~Word{0} / 255;
Word LoadWord(const char* p) {
  Word w;
  std::memcpy(&w, p, kWord);
  return w;
}
bool MayHoldLineEnd(Word w) { return ((w - kOnes * 14) & ~w & (kOnes * 0x80)) != 0; }
bool HoldsZero(Word w) { return ((w - kOnes) & ~w & (kOnes * 0x80)) != 0; }

// The bytes before the first zero byte.
size_t TextSize(const char* p, size_t size) {
  size_t i = 0;
  while (size - i >= kWord && !HoldsZero(LoadWord(p + i))) i += kWord;
  while (i < size && p[i] != '\0') ++i;
  return i;
}

// The first CR or LF at or after `from`, or `stop`.
size_t FindLineEnd(const char* p, size_t from, size_t stop) {
  size_t i = from;
  for (;;) {
    while (stop - i >= kWord && !MayHoldLineEnd(LoadWord(p + i))) i += kWord;
    for (const size_t wordEnd = std::min(stop, i + kWord); i < wordEnd; ++i) {
      if (IsLineEnd(p[i])) return i;
    }
    if (i == stop) return stop;
  }
}

uint64_t HashOf(const char* p, size_t n) {
  uint64_t h = 14695981039346656037u;
  for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 1099511628211u;
  return h;
}

size_t AlignUp(size_t n) {
  constexpr size_t kAlign = alignof(KeyedLines::Line);
  return (n + kAlign - 1) / kAlign * kAlign;
}

}  // namespace

std::string_view KeptText(std::string_view bytes) {
  const char* p = bytes.data();
  size_t begin = 0;
  while (begin < bytes.size() && IsControl(p[begin])) {
    if (p[begin] == '\0') return std::string_view();
    ++begin;
  }
  size_t end = begin + TextSize(p + begin, bytes.size() - begin);
  while (end > begin && IsControl(p[end - 1])) --end;
  return bytes.substr(begin, end - begin);
}

size_t TextCut(std::string_view text, size_t at, size_t (*characterStart)(std::string_view, size_t)) {
  size_t cut = characterStart(text, at);
  while (cut > 0 && cut < text.size() && text[cut] == '\n' && text[cut - 1] == '\r') {
    cut = characterStart(text, cut + 1);
  }
  return cut;
}

size_t LoneLineEnds(std::string_view text) {
  const char* p = text.data();
  const size_t n = text.size();
  size_t lone = 0;
  for (size_t i = FindLineEnd(p, 0, n); i < n; i = FindLineEnd(p, i, n)) {
    if (p[i] == '\r' && i + 1 < n && p[i + 1] == '\n') {
      i += 2;  // CR LF stays as it is
    } else {
      ++lone;
      ++i;
    }
  }
  return lone;
}

template <class Unit>
void WriteLineEndsAsCrLf(Unit* text, size_t size, size_t loneEnds) {
  static_assert(sizeof(Unit) <= 4 && kWord % sizeof(Unit) == 0, "a word holds whole units");
  // A word of units tested at once, as the byte scans do, in lanes of a unit each.
  constexpr size_t kUnits = kWord / sizeof(Unit);
  constexpr size_t kBits = 8 * sizeof(Unit);
  // A one in each lane; shifted in two steps, since a lane may be the whole word.
  constexpr Word kLaneOnes = [] {
    Word ones = 0;
    for (size_t i = 0; i < kUnits; ++i) ones = ((ones << (kBits - 1)) << 1) | 1;
    return ones;
  }();
  constexpr Word kLaneHighs = kLaneOnes << (kBits - 1);
  // From the last unit back, each lone end becomes CR LF; the writer stays ahead of the reader by the ends
  // still to come, so nothing is overwritten before it is read, and meets it past the first one.
  const Unit* const stop = text;
  const Unit* read = text + size;
  Unit* write = text + size + loneEnds;
  while (read < write) {
    if (static_cast<size_t>(read - stop) >= kUnits) {
      Word w;
      std::memcpy(&w, read - kUnits, kWord);
      if (((w - kLaneOnes * 14) & ~w & kLaneHighs) == 0) {  // no unit below 14: no CR, no LF
        read -= kUnits;
        write -= kUnits;
        std::memcpy(write, &w, kWord);
        continue;
      }
    }
    const Unit c = *--read;
    if (c != Unit('\r') && c != Unit('\n')) {
      *--write = c;
      continue;
    }
    if (c == Unit('\n') && read > stop && read[-1] == Unit('\r')) --read;
    *--write = Unit('\n');
    *--write = Unit('\r');
  }
}

template void WriteLineEndsAsCrLf<char>(char*, size_t, size_t);
template void WriteLineEndsAsCrLf<char16_t>(char16_t*, size_t, size_t);
template void WriteLineEndsAsCrLf<wchar_t>(wchar_t*, size_t, size_t);

int CompareKeys(const KeyedLines::Line& x, const KeyedLines::Line& y) {
  // Neighbours in the order share long beginnings: they are passed a word at a time.
  const auto* p = reinterpret_cast<const char*>(x.Key());
  const auto* q = reinterpret_cast<const char*>(y.Key());
  size_t n = std::min(x.keySize, y.keySize);
  while (n >= kWord && LoadWord(p) == LoadWord(q)) {
    p += kWord;
    q += kWord;
    n -= kWord;
  }
  for (; n > 0; --n, ++p, ++q) {
    if (*p != *q) return static_cast<unsigned char>(*p) < static_cast<unsigned char>(*q) ? -1 : 1;
  }
  return x.keySize < y.keySize ? -1 : (x.keySize > y.keySize ? 1 : 0);
}

int KeyedLines::CompareKept(const Line& x, const Line& y) {
  const int r = CompareKeys(x, y);
  if (r != 0 || x.form == y.form) return r;
  // A whole key equal to another's kept beginning is shorter than that one's whole key.
  return x.form == kWholeKey ? -1 : 1;
}

int KeyedLines::Compare(const Line& x, const Line& y) const {
  if (x.form == kNoKey || y.form == kNoKey) return order_->whole(x, y);
  const int r = CompareKept(x, y);
  if (r != 0 || x.form == kWholeKey) return r;
  return order_->whole(x, y);
}

// The lines of one stretch of a text, from a line's start to just past a line end (or the text's end),
// keyed into blocks of its own and sorted.
struct KeyedLines::Part {
  std::vector<std::unique_ptr<unsigned char[]>> blocks;
  unsigned char* free = nullptr;  // the unused end of the last block
  size_t freeSize = 0;
  size_t lastBlockSize = 0;
  std::vector<const Line*> lines;
  std::vector<const Line*> unkeyed;  // too long to key: placed among the others at the end
  std::vector<char> scratch = std::vector<char>(4096);
  const KeyedLines* owner = nullptr;

  // The free end of the last block, with room for a line and a key of `keyRoom` bytes.
  unsigned char* Allot(size_t keyRoom) {
    const size_t need = sizeof(Line) + AlignUp(keyRoom);
    if (freeSize < need) {
      lastBlockSize = std::min(kLastBlockSize, lastBlockSize == 0 ? kFirstBlockSize : lastBlockSize * 2);
      const size_t size = std::max(lastBlockSize, need);
      blocks.emplace_back(new unsigned char[size]);
      free = blocks.back().get();
      freeSize = size;
    }
    return free;
  }

  void Key(char* bytes, size_t start, size_t stop) {
    while (start < stop) {
      const size_t end = FindLineEnd(bytes, start, stop);
      size_t next = end + 1;
      if (end < stop && bytes[end] == '\r' && next < stop && bytes[next] == '\n') ++next;
      bytes[end] = '\0';
      const size_t length = end - start;

      const Order& order = *owner->order_;
      size_t keySize = 0;
      Form form = kWholeKey;
      uint64_t hash = 0;
      unsigned char* at = nullptr;
      if (order.kept != kUnkeyed) {
        // The whole key is made aside; only its beginning and a hash of it are kept.
        size_t size = order.key(bytes + start, length, scratch.data(), scratch.size());
        if (size != kUnkeyed && size > scratch.size()) {
          scratch.resize(size);
          size = order.key(bytes + start, length, scratch.data(), scratch.size());
        }
        if (size == kUnkeyed || size > scratch.size()) {
          form = kNoKey;
        } else {
          keySize = std::min(size, order.kept);
          form = size <= order.kept ? kWholeKey : kKeyBeginning;
          hash = HashOf(scratch.data(), size);
        }
        const size_t hashSize = form == kKeyBeginning ? sizeof hash : 0;
        at = Allot(keySize + hashSize);
        std::memcpy(at + sizeof(Line), scratch.data(), keySize);
        std::memcpy(at + sizeof(Line) + keySize, &hash, hashSize);
      } else {
        // The key gets what is left of the block, at least four bytes a character and some more; a key
        // that needs more than that is made again with room enough.
        at = Allot(length * 4 + 32);
        size_t room = std::min<size_t>(freeSize - sizeof(Line), UINT32_MAX);
        keySize = order.key(bytes + start, length, reinterpret_cast<char*>(at + sizeof(Line)), room);
        if (keySize > room) {
          at = Allot(keySize);
          room = std::min<size_t>(freeSize - sizeof(Line), UINT32_MAX);
          keySize = order.key(bytes + start, length, reinterpret_cast<char*>(at + sizeof(Line)), room);
          if (keySize > room) keySize = 0;
        }
      }
      const Line* line = new (at) Line{bytes + start, static_cast<uint32_t>(keySize), form};
      (form == kNoKey ? unkeyed : lines).push_back(line);
      const size_t used = sizeof(Line) + AlignUp(keySize + (form == kKeyBeginning ? sizeof hash : 0));
      free += used;
      freeSize -= used;
      start = next;
    }
    SortLines(bytes);
  }

  // A line as the sort sees it: the first sixteen bytes of its kept key as two numbers that compare as the
  // bytes do, then what else puts it in order, so that most comparisons read no line's record, which lie
  // far apart in a long text.
  struct SortItem {
    uint64_t high, low;  // key bytes 0 to 7 and 8 to 15, the first the highest, zeros past the key
    uint64_t rest;       // the key's size (17 for any longer one), its form, the line's place in the text
    const Line* line;
  };
  static constexpr uint64_t kPlaces = (uint64_t{1} << 54) - 1;

  static SortItem ItemOf(const Line* line, const char* bytes) {
    unsigned char key[16] = {};
    std::memcpy(key, line->Key(), std::min<size_t>(line->keySize, sizeof key));
    SortItem item{0, 0, 0, line};
    for (int i = 0; i < 8; ++i) item.high = item.high << 8 | key[i];
    for (int i = 8; i < 16; ++i) item.low = item.low << 8 | key[i];
    item.rest = uint64_t{std::min<uint32_t>(line->keySize, 17)} << 56 | uint64_t{line->form} << 54 |
                static_cast<uint64_t>(line->text - bytes);
    return item;
  }

  // The order of InOrder. Keys of up to sixteen bytes, zeros after them, compare as the keys do, a key
  // that is a prefix of another first; with equal ones the form and the place decide, as in CompareKept.
  static bool Before(const SortItem& x, const SortItem& y) {
    if (x.high != y.high) return x.high < y.high;
    if (x.low != y.low) return x.low < y.low;
    if ((x.rest >> 56) <= 16 && (y.rest >> 56) <= 16) return x.rest < y.rest;
    const int r = CompareKept(*x.line, *y.line);
    return r != 0 ? r < 0 : (x.rest & kPlaces) < (y.rest & kPlaces);
  }

  // Where only a bounded beginning of each key is kept, items hold all of it and the sort reads no line's
  // record; whole keys, which may tell lines apart only past sixteen bytes, are sorted by the records
  // themselves, sparing the items' room.
  void SortLines(const char* bytes) {
    if (owner->order_->kept > 16) {
      std::sort(lines.begin(), lines.end(), [this](const Line* x, const Line* y) { return InOrder(*owner, x, y); });
      return;
    }
    std::vector<SortItem> items;
    items.reserve(lines.size());
    for (const Line* line : lines) items.push_back(ItemOf(line, bytes));
    std::sort(items.begin(), items.end(), Before);
    for (size_t i = 0; i < items.size(); ++i) lines[i] = items[i].line;
  }

  // By the kept keys, then in file order: lines of equal kept beginnings are put in order after.
  static bool InOrder(const KeyedLines&, const Line* x, const Line* y) {
    const int r = CompareKept(*x, *y);
    return r != 0 ? r < 0 : x->text < y->text;
  }
};

namespace {

// Where the line after `from` starts: past the first line end at or after it, CR LF taken whole.
size_t NextLineStart(const char* bytes, size_t size, size_t from) {
  size_t i = FindLineEnd(bytes, from, size);
  if (i == size) return size;
  if (bytes[i] == '\r' && i + 1 < size && bytes[i + 1] == '\n') ++i;
  return i + 1;
}

}  // namespace

KeyedLines::KeyedLines(char* bytes, size_t size, const KeyWriter& key, unsigned threads)
    : own_{key, kUnkeyed, nullptr}, order_(&own_) {
  Build(bytes, size, threads);
}

KeyedLines::KeyedLines(char* bytes, size_t size, const Order& order, unsigned threads) : order_(&order) {
  Build(bytes, size, threads);
}

void KeyedLines::Build(char* bytes, size_t size, unsigned threads) {
  size = TextSize(bytes, size);
  auto inOrder = [this](const Line* x, const Line* y) { return Part::InOrder(*this, x, y); };
  if (threads == 0) threads = ThreadsFor(size, size_t{512} << 10);
  std::vector<size_t> bounds(threads + 1, size);
  bounds[0] = 0;
  for (unsigned k = 1; k < threads; ++k) {
    bounds[k] = NextLineStart(bytes, size, std::max(bounds[k - 1], size / threads * k));
  }
  std::vector<Part> parts(threads);
  for (Part& part : parts) part.owner = this;
  RunTogether(threads, [&](size_t k) { parts[k].Key(bytes, bounds[k], bounds[k + 1]); });

  std::vector<std::vector<const Line*>> runs;
  std::vector<const Line*> unkeyed;
  for (Part& part : parts) {
    runs.push_back(std::move(part.lines));
    unkeyed.insert(unkeyed.end(), part.unkeyed.begin(), part.unkeyed.end());
    for (auto& block : part.blocks) blocks_.push_back(std::move(block));
  }
  if (runs.size() == 1) {
    sorted_ = std::move(runs.front());
  } else {
    Merge(runs, inOrder, threads);
  }
  // Lines without keys are placed by the whole comparison, which needs the rest in their exact order; else
  // the runs of equal beginnings are put in order only when the order is asked for, and the difference
  // orders only the lines it takes.
  threads_ = threads;
  refined_ = order_->kept == kUnkeyed;
  unkeyed_ = !unkeyed.empty();
  if (!unkeyed.empty()) {
    Refine(threads);
    PlaceUnkeyed(unkeyed);
  }
}

template <class Less>
void KeyedLines::Merge(std::vector<std::vector<const Line*>>& runs, const Less& inOrder, unsigned threads) {
  // The sorted parts are merged at once by as many threads, each taking the lines between two splitters
  // from every part: splitters evenly spaced among samples evenly spaced in each part.
  std::vector<const Line*> samples;
  for (const auto& run : runs) {
    for (size_t k = 1; k < threads && !run.empty(); ++k) samples.push_back(run[run.size() * k / threads]);
  }
  std::sort(samples.begin(), samples.end(), inOrder);
  std::vector<const Line*> splitters;
  for (size_t k = 1; k < threads && !samples.empty(); ++k)
    splitters.push_back(samples[samples.size() * k / threads]);
  const size_t pieces = splitters.size() + 1;
  // cuts[r][k]: where piece k starts in run r
  std::vector<std::vector<size_t>> cuts(runs.size(), std::vector<size_t>(pieces + 1));
  for (size_t r = 0; r < runs.size(); ++r) {
    cuts[r][0] = 0;
    cuts[r][pieces] = runs[r].size();
    for (size_t k = 1; k < pieces; ++k) {
      cuts[r][k] = static_cast<size_t>(
          std::lower_bound(runs[r].begin(), runs[r].end(), splitters[k - 1], inOrder) -
          runs[r].begin());
    }
  }
  std::vector<size_t> starts(pieces + 1, 0);
  for (size_t k = 0; k < pieces; ++k) {
    starts[k + 1] = starts[k];
    for (size_t r = 0; r < runs.size(); ++r) starts[k + 1] += cuts[r][k + 1] - cuts[r][k];
  }
  sorted_.resize(starts[pieces]);
  RunTogether(pieces, [&](size_t k) {
    // The smallest of the parts' next lines, again and again: few parts, whose next lines stay at hand.
    std::vector<std::pair<const Line* const*, const Line* const*>> heads;
    for (size_t r = 0; r < runs.size(); ++r) {
      if (cuts[r][k] < cuts[r][k + 1]) heads.emplace_back(&runs[r][cuts[r][k]], &runs[r][0] + cuts[r][k + 1]);
    }
    for (size_t out = starts[k]; out < starts[k + 1]; ++out) {
      size_t least = 0;
      for (size_t h = 1; h < heads.size(); ++h) {
        if (inOrder(*heads[h].first, *heads[least].first)) least = h;
      }
      sorted_[out] = *heads[least].first;
      if (++heads[least].first == heads[least].second)
        heads.erase(heads.begin() + static_cast<std::ptrdiff_t>(least));
    }
  });
}

namespace {

bool SameBeginning(const KeyedLines::Line& x, const KeyedLines::Line& y) {
  return x.form == KeyedLines::kKeyBeginning && y.form == KeyedLines::kKeyBeginning && CompareKeys(x, y) == 0;
}

}  // namespace

void KeyedLines::SortByWholeKeys(const Line** begin, const Line** end, std::vector<char>& scratch) const {
  std::vector<std::pair<std::string, const Line*>> run;
  run.reserve(static_cast<size_t>(end - begin));
  for (const Line** at = begin; at != end; ++at) {
    const Line& line = **at;
    const size_t length = std::strlen(line.text);
    size_t size = order_->key(line.text, length, scratch.data(), scratch.size());
    if (size > scratch.size()) {
      scratch.resize(size);
      size = order_->key(line.text, length, scratch.data(), scratch.size());
    }
    run.emplace_back(std::string(scratch.data(), std::min(size, scratch.size())), &line);
  }
  std::sort(run.begin(), run.end(), [](const auto& p, const auto& q) {
    return p.first != q.first ? p.first < q.first : p.second->text < q.second->text;
  });
  for (const auto& item : run) *begin++ = item.second;
}

const std::vector<const KeyedLines::Line*>& KeyedLines::Sorted() const {
  if (!refined_) const_cast<KeyedLines*>(this)->Refine(threads_);
  return sorted_;
}

void KeyedLines::Refine(unsigned threads) {
  refined_ = true;
  if (order_->kept == kUnkeyed || sorted_.size() < 2) return;
  const size_t n = sorted_.size();
  // Stretches for the threads, each cut where a run of equal beginnings starts.
  std::vector<size_t> cuts{0};
  for (unsigned k = 1; k < threads; ++k) {
    size_t c = std::max(cuts.back(), n / threads * k);
    while (c > cuts.back() && c < n && SameBeginning(*sorted_[c - 1], *sorted_[c])) ++c;
    cuts.push_back(c);
  }
  cuts.push_back(n);
  RunTogether(cuts.size() - 1, [&](size_t k) {
    std::vector<char> scratch(4096);
    for (size_t i = cuts[k]; i < cuts[k + 1];) {
      size_t j = i + 1;
      while (j < cuts[k + 1] && SameBeginning(*sorted_[i], *sorted_[j])) ++j;
      if (j - i > 1) SortByWholeKeys(&sorted_[i], &sorted_[j], scratch);
      i = j;
    }
  });
}

void KeyedLines::PlaceUnkeyed(std::vector<const Line*>& unkeyed) {
  if (unkeyed.empty()) return;
  auto exactly = [this](const Line* x, const Line* y) {
    const int r = Compare(*x, *y);
    return r != 0 ? r < 0 : x->text < y->text;
  };
  std::sort(unkeyed.begin(), unkeyed.end(), exactly);
  std::vector<const Line*> placed;
  placed.reserve(sorted_.size() + unkeyed.size());
  auto from = sorted_.begin();
  for (const Line* line : unkeyed) {
    const auto at = std::upper_bound(from, sorted_.end(), line, exactly);
    placed.insert(placed.end(), from, at);
    placed.push_back(line);
    from = at;
  }
  placed.insert(placed.end(), from, sorted_.end());
  sorted_ = std::move(placed);
}

void KeyedLines::OrderTaken(std::vector<const Line*>& taken) const {
  if (refined_) return;
  std::vector<char> scratch(4096);
  for (size_t i = 0; i < taken.size();) {
    size_t j = i + 1;
    while (j < taken.size() && SameBeginning(*taken[i], *taken[j])) ++j;
    if (j - i > 1) SortByWholeKeys(&taken[i], &taken[j], scratch);
    i = j;
  }
}

KeyedLines::~KeyedLines() = default;

namespace {

using LineRef = const KeyedLines::Line*;

size_t NextKeyed(const std::vector<LineRef>& lines, size_t i) {
  while (i < lines.size() && lines[i]->form == KeyedLines::kNoKey) ++i;
  return i;
}

// The lines of each list that have an equal on the other side, marked. One walk of both sorted lists by
// the kept keys; where both have lines of the same kept beginning, those are matched by the hashes of
// their whole keys and confirmed whole. Lines without keys are looked for in the other list.
void MarkPresent(const KeyedLines& order, const std::vector<LineRef>& x, const std::vector<LineRef>& y,
                 std::vector<char>& xFound, std::vector<char>& yFound) {
  auto same = [&order](LineRef p, LineRef q) { return std::strcmp(p->text, q->text) == 0 || order.Compare(*p, *q) == 0; };
  // The stretches of x and y whose keyed lines have one kept key, found in one walk, then matched by
  // several threads at once.
  struct Stretch {
    size_t i0, i1, j0, j1;
  };
  std::vector<Stretch> stretches;
  size_t i = NextKeyed(x, 0), j = NextKeyed(y, 0);
  while (i < x.size() && j < y.size()) {
    const int r = KeyedLines::CompareKept(*x[i], *y[j]);
    if (r < 0) {
      i = NextKeyed(x, i + 1);
      continue;
    }
    if (r > 0) {
      j = NextKeyed(y, j + 1);
      continue;
    }
    const LineRef first = x[i];
    Stretch stretch{i, i, j, j};
    while (i < x.size() && (x[i]->form == KeyedLines::kNoKey || KeyedLines::CompareKept(*x[i], *first) == 0)) ++i;
    while (j < y.size() && (y[j]->form == KeyedLines::kNoKey || KeyedLines::CompareKept(*y[j], *first) == 0)) ++j;
    stretch.i1 = i, stretch.j1 = j;
    if (first->form == KeyedLines::kWholeKey) {
      // Equal whole keys: every keyed line of both stretches has its equal.
      for (size_t k = stretch.i0; k < stretch.i1; ++k) xFound[k] |= x[k]->form != KeyedLines::kNoKey;
      for (size_t k = stretch.j0; k < stretch.j1; ++k) yFound[k] |= y[k]->form != KeyedLines::kNoKey;
    } else {
      stretches.push_back(stretch);
    }
    i = NextKeyed(x, i);
    j = NextKeyed(y, j);
  }
  const size_t pieces = std::min<size_t>(ThreadsFor(x.size() + y.size(), 20000), stretches.size() + 1);
  RunTogether(pieces, [&](size_t piece) {
    // Each line's hash is read once, beside its place, and both sides sorted by it and walked together:
    // the records of a long stretch lie far apart, and a search would reach them again and again.
    std::vector<std::pair<uint64_t, size_t>> runX, runY;
    auto gather = [](const std::vector<LineRef>& lines, size_t from, size_t to, auto& run) {
      run.clear();
      for (size_t k = from; k < to; ++k) {
        if (lines[k]->form != KeyedLines::kNoKey) run.emplace_back(lines[k]->Hash(), k);
      }
      std::sort(run.begin(), run.end());
    };
    for (size_t s = stretches.size() * piece / pieces; s < stretches.size() * (piece + 1) / pieces; ++s) {
      gather(x, stretches[s].i0, stretches[s].i1, runX);
      gather(y, stretches[s].j0, stretches[s].j1, runY);
      for (size_t p = 0, q = 0; p < runX.size() && q < runY.size();) {
        const uint64_t hash = runX[p].first;
        if (hash < runY[q].first) {
          ++p;
          continue;
        }
        if (hash > runY[q].first) {
          ++q;
          continue;
        }
        // The lines of one hash on both sides, each pair confirmed.
        size_t pEnd = p, qEnd = q;
        while (pEnd < runX.size() && runX[pEnd].first == hash) ++pEnd;
        while (qEnd < runY.size() && runY[qEnd].first == hash) ++qEnd;
        for (size_t a = p; a < pEnd; ++a) {
          for (size_t b = q; b < qEnd; ++b) {
            const size_t i = runX[a].second, j = runY[b].second;
            if (!(xFound[i] && yFound[j]) && same(x[i], y[j])) xFound[i] = 1, yFound[j] = 1;
          }
        }
        p = pEnd, q = qEnd;
      }
    }
  });
  // Lines without keys, few and long: looked for by the whole comparison.
  auto exactly = [&order](LineRef p, LineRef q) { return order.Compare(*p, *q) < 0; };
  for (int side = 0; side < 2; ++side) {
    const std::vector<LineRef>& from = side == 0 ? x : y;
    const std::vector<LineRef>& other = side == 0 ? y : x;
    std::vector<char>& found = side == 0 ? xFound : yFound;
    std::vector<char>& matched = side == 0 ? yFound : xFound;
    for (size_t k = 0; k < from.size(); ++k) {
      if (from[k]->form != KeyedLines::kNoKey) continue;
      for (auto at = std::lower_bound(other.begin(), other.end(), from[k], exactly);
           at != other.end() && order.Compare(**at, *from[k]) == 0; ++at) {
        found[k] = 1;
        matched[static_cast<size_t>(at - other.begin())] = 1;
      }
    }
  }
}

// With every key whole: both sorted lists in one walk, x[i, iEnd) beside y[j, jEnd): a line is missing
// from the other side when no line there has its key. Each line is reached once, in order.
void WalkWholeKeys(const std::vector<LineRef>& x, size_t i, size_t iEnd, const std::vector<LineRef>& y,
                   size_t j, size_t jEnd, std::vector<LineRef>& missingFromY, std::vector<LineRef>& missingFromX) {
  auto take = [](std::vector<LineRef>& list, LineRef line) {
    if (!line->Empty()) list.push_back(line);
  };
  while (i < iEnd && j < jEnd) {
    const int order = CompareKeys(*x[i], *y[j]);
    if (order < 0) {
      take(missingFromY, x[i++]);
    } else if (order > 0) {
      take(missingFromX, y[j++]);
    } else {
      // Every line of either side with this key has its equal on the other side.
      const LineRef lineX = x[i];
      const LineRef lineY = y[j];
      while (i < iEnd && CompareKeys(*x[i], *lineY) == 0) ++i;
      while (j < jEnd && CompareKeys(*y[j], *lineX) == 0) ++j;
    }
  }
  for (; i < iEnd; ++i) take(missingFromY, x[i]);
  for (; j < jEnd; ++j) take(missingFromX, y[j]);
}

// The same walk in pieces at once, cut where a key begins, so that lines of equal keys stay in one piece.
void WalkWholeKeysInPieces(const std::vector<LineRef>& x, const std::vector<LineRef>& y, unsigned threads,
                           std::vector<LineRef>& fromX, std::vector<LineRef>& fromY) {
  const unsigned pieces = threads != 0 ? threads : ThreadsFor(x.size() + y.size(), 10000);
  auto byKey = [](LineRef p, LineRef q) { return CompareKeys(*p, *q) < 0; };
  std::vector<size_t> cutX(pieces + 1, x.size()), cutY(pieces + 1, y.size());
  cutX[0] = cutY[0] = 0;
  for (unsigned k = 1; k < pieces; ++k) {
    if (x.empty()) {
      cutX[k] = 0;
      cutY[k] = y.size();
      continue;
    }
    const LineRef at = x[x.size() / pieces * k];
    cutX[k] = std::max(cutX[k - 1],
                       static_cast<size_t>(std::lower_bound(x.begin(), x.end(), at, byKey) - x.begin()));
    cutY[k] = std::max(cutY[k - 1],
                       static_cast<size_t>(std::lower_bound(y.begin(), y.end(), at, byKey) - y.begin()));
  }
  std::vector<std::vector<LineRef>> piecesX(pieces), piecesY(pieces);
  RunTogether(pieces, [&](size_t k) {
    WalkWholeKeys(x, cutX[k], cutX[k + 1], y, cutY[k], cutY[k + 1], piecesX[k], piecesY[k]);
  });
  for (const auto& list : piecesX) fromX.insert(fromX.end(), list.begin(), list.end());
  for (const auto& list : piecesY) fromY.insert(fromY.end(), list.begin(), list.end());
}

}  // namespace

std::string LineDifferenceText(const KeyedLines& a, const KeyedLines& b, unsigned threads) {
  std::vector<LineRef> fromX, fromY;
  if (a.LineOrder().kept == KeyedLines::kUnkeyed) {
    // Every key whole (the caller keys both sides alike).
    WalkWholeKeysInPieces(a.KeptOrder(), b.KeptOrder(), threads, fromX, fromY);
  } else {
    // Lines without keys are looked for in the other side by the whole comparison, in its exact order.
    if (a.HasUnkeyed() || b.HasUnkeyed()) a.Sorted(), b.Sorted();
    const std::vector<LineRef>& x = a.KeptOrder();
    const std::vector<LineRef>& y = b.KeptOrder();
    // xFound[k]: x[k] has an equal in y.
    std::vector<char> xFound(x.size(), 0), yFound(y.size(), 0);
    MarkPresent(a, x, y, xFound, yFound);
    for (size_t k = 0; k < x.size(); ++k) {
      if (!xFound[k] && !x[k]->Empty()) fromX.push_back(x[k]);
    }
    for (size_t k = 0; k < y.size(); ++k) {
      if (!yFound[k] && !y[k]->Empty()) fromY.push_back(y[k]);
    }
    a.OrderTaken(fromX);
    b.OrderTaken(fromY);
  }
  // With unequal line counts B's lines come first.
  std::vector<LineRef> taken;
  if (a.Count() != b.Count()) {
    taken.insert(taken.end(), fromY.begin(), fromY.end());
    taken.insert(taken.end(), fromX.begin(), fromX.end());
  } else {
    taken.insert(taken.end(), fromX.begin(), fromX.end());
    taken.insert(taken.end(), fromY.begin(), fromY.end());
  }
  std::vector<size_t> lengths;
  lengths.reserve(taken.size());
  size_t size = 0;
  for (const KeyedLines::Line* line : taken) {
    lengths.push_back(std::strlen(line->text));
    size += lengths.back() + 2;
  }
  std::string text;
  text.reserve(size);
  for (size_t i = 0; i < taken.size(); ++i) text.append(taken[i]->text, lengths[i]).append("\r\n");
  return text;
}
