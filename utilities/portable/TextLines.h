// Text files as the text-file methods see them: the text that ReadTextFile gives, and the lines of two
// files that CompareTextFiles lists. Both work on a file's bytes read whole, in place.
//
// Lines end at CR LF, a lone LF or a lone CR (LF CR is two ends with an empty line between); a last line
// without an end still counts; a zero byte ends the text; an empty text has no lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// ReadTextFile's text of a file's bytes: the bytes before any zero byte, without the codes 0 to 32 at
// their start and end, with every line end among them written as CR LF. (Joining the lines, each followed
// by CR LF, and trimming the codes 0 to 32 gives the same text.) A long text is converted in stretches at
// once: KeptText gives the bytes kept, TextCut where a stretch may end, LoneLineEnds how many of a
// stretch's line ends grow by one unit, and WriteLineEndsAsCrLf writes them so in its converted units.
// Converting first and writing the ends after gives the same units: CR and LF are one byte and one unit
// in every encoding the text may have, and never part of another character.
std::string_view KeptText(std::string_view bytes);
// The first place at or after `at` where `characterStart` says a character starts and that does not part
// a CR from the LF after it; the text's size when there is none.
size_t TextCut(std::string_view text, size_t at, size_t (*characterStart)(std::string_view, size_t));
// The line ends of the text other than CR LF: each lone LF and lone CR.
size_t LoneLineEnds(std::string_view text);
// Rewrites text[0, size), which holds `loneEnds` lone line ends, as text[0, size + loneEnds) with each of
// them written as CR LF, in place, from the last unit back.
template <class Unit>
void WriteLineEndsAsCrLf(Unit* text, size_t size, size_t loneEnds);

// The lines of a text, each with its collation key, kept in large blocks with no allocation per line, and
// in the order of CompareTextFiles: keys byte by byte (a key that is a prefix of another first), lines with
// equal keys in file order. Several threads key and sort stretches of a long text at once; the stretches
// are merged after.
class KeyedLines {
 public:
  // Writes the key of a line (`length` bytes followed by a zero byte) into `out`, which has room for
  // `room` bytes, and gives its size; a size above `room` asks for a second call with that much room.
  // Called from several threads at once.
  using KeyWriter = std::function<size_t(const char* line, size_t length, char* out, size_t room)>;

  struct Line;
  // What a key writer gives for a line too long to be keyed.
  static constexpr size_t kUnkeyed = ~size_t{0};
  // The order of the lines when only the beginning of each key is kept, so that keys take a bounded room
  // a line: `key` writes a line's whole key as a KeyWriter does, or gives kUnkeyed; the first `kept`
  // bytes of each key are kept (all of them when `kept` is kUnkeyed); `whole` compares two lines as their
  // whole keys would, for lines whose kept beginnings do not tell and lines that have no key.
  struct Order {
    KeyWriter key;
    size_t kept = kUnkeyed;
    std::function<int(const Line& x, const Line& y)> whole;
  };

  // Splits bytes[0, size) into lines and ends each with a zero byte in place of its line end, so that
  // bytes[size] must be writable too; the lines stay in `bytes`, which must outlive this object.
  // `threads` 0 lets the text's size and the processors decide how many threads share the work. Every
  // key is kept whole.
  KeyedLines(char* bytes, size_t size, const KeyWriter& key, unsigned threads = 0);
  // The same with keys kept as `order` says; the order must outlive this object.
  KeyedLines(char* bytes, size_t size, const Order& order, unsigned threads = 0);
  ~KeyedLines();
  KeyedLines(const KeyedLines&) = delete;
  KeyedLines& operator=(const KeyedLines&) = delete;

  enum Form : uint8_t { kWholeKey, kKeyBeginning, kNoKey };
  struct Line {
    const char* text;  // zero-terminated, inside the text's bytes: file order is the order of addresses
    uint32_t keySize;  // the bytes of the key kept after this record
    Form form;
    const unsigned char* Key() const { return reinterpret_cast<const unsigned char*>(this + 1); }
    // A hash of the whole key, kept after its beginning when only that is kept.
    uint64_t Hash() const {
      uint64_t h = 0;
      if (form == kKeyBeginning) std::memcpy(&h, Key() + keySize, sizeof h);
      return h;
    }
    bool Empty() const { return text[0] == '\0'; }
  };

  size_t Count() const { return sorted_.size(); }
  // The lines in order (runs of equal kept beginnings are put in order when first asked for).
  const std::vector<const Line*>& Sorted() const;
  // The lines in the order of their kept keys, lines of equal kept beginnings together; and the same
  // lines put in order, where `taken` holds some of them in this order.
  const std::vector<const Line*>& KeptOrder() const { return sorted_; }
  void OrderTaken(std::vector<const Line*>& taken) const;
  bool HasUnkeyed() const { return unkeyed_; }
  // Negative, zero or positive as line x comes before, together with (equal keys) or after line y.
  int Compare(const Line& x, const Line& y) const;
  // The same by the kept keys alone, where lines of equal kept beginnings compare as equal.
  static int CompareKept(const Line& x, const Line& y);
  const Order& LineOrder() const { return *order_; }

 private:
  struct Part;
  void Build(char* bytes, size_t size, unsigned threads);
  template <class Less>
  void Merge(std::vector<std::vector<const Line*>>& runs, const Less& inOrder, unsigned threads);
  // Puts each run of lines with equal kept beginnings in the order of their whole keys.
  void Refine(unsigned threads);
  // Places the lines that have no key among the others, by the whole comparison.
  void PlaceUnkeyed(std::vector<const Line*>& unkeyed);
  void SortByWholeKeys(const Line** begin, const Line** end, std::vector<char>& scratch) const;

  Order own_;             // the order of the constructor that keeps every key whole
  const Order* order_;

  std::vector<std::unique_ptr<unsigned char[]>> blocks_;
  std::vector<const Line*> sorted_;
  bool refined_ = true;  // whether the runs of equal kept beginnings are in order
  unsigned threads_ = 1;
  bool unkeyed_ = false;  // whether some lines have no key
};

// Negative, zero or positive as the kept keys of line x and y compare byte by byte (a key that is a prefix
// of another first).
int CompareKeys(const KeyedLines::Line& x, const KeyedLines::Line& y);

// The lines that one text has and the other lacks, each followed by CR LF. Each side's lines come in
// order; with unequal line counts (empty lines counted) B's lines missing from A come first, then A's
// missing from B; with equal counts A's first. A line is missing when the other side has no line with an
// equal key; it is tested, and taken, once per occurrence; empty lines are never taken. `threads` as for
// KeyedLines.
std::string LineDifferenceText(const KeyedLines& a, const KeyedLines& b, unsigned threads = 0);
