// Line lists of text files and the difference of two of them, as the text-file methods use them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

using LineList = std::vector<std::string>;

// Lines end at CR LF, a lone LF or a lone CR (LF CR is two ends with an empty line between); a last line
// without an end still counts; a zero byte ends the text. Lines are not trimmed.
LineList SplitLines(std::string_view bytes);

// Every line followed by CR LF, the last one too.
std::string JoinLines(const LineList& lines);

// The text without the characters of code 0 to 32 at its start and its end.
std::string TrimControls(std::string_view text);

// Three-way comparison of two lines: negative, zero (the same line) or positive.
using LineCompare = std::function<int(const std::string&, const std::string&)>;
// A line's collation key: lines compare as their keys do, byte by byte.
using LineKey = std::function<std::string(const std::string&)>;

// Lines that one list has and the other lacks, each list sorted by the line order. With unequal line
// counts B's lines missing from A come first, then A's missing from B; with equal counts A's first.
// A line is tested, and taken, once per occurrence; empty lines are never taken.
LineList LineDifference(const LineList& a, const LineList& b, const LineCompare& compare);
// The same, ordering lines by keys made once per line.
LineList LineDifferenceByKey(const LineList& a, const LineList& b, const LineKey& key);
