// Text rules shared by the two memo windows: how an added line joins the text already there, which line
// breaks the memos hold, how a long line is laid out, and the script's token that clears the information
// window.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The text with every line break (CR LF, a lone LF or a lone CR) written as CR LF, the only break an edit
// control shows. Scripts of the host usually break lines with a lone LF.
std::string WithCrLf(std::string_view text);

// What to put at the end of a memo's text so that `line` becomes its new last line. When the last line
// is empty (an empty memo, or a text ending in CR LF) the line goes there followed by CR LF; otherwise
// (the user typed on the last line) a CR LF comes first and the line stays open.
std::string LineToAppend(std::string_view line, bool lastLineEmpty);

// The exact token (case and blanks count) that makes MessageFormAddLine clear the window.
bool IsClearToken(std::string_view text);

// ---- Long lines ----
// A memo's edit control measures the whole rest of a line for every row it wraps, so its time grows with
// the square of a line's length. Lines are therefore handed to it already broken into rows that fit, as it
// would wrap them itself, joined by the soft line break CR CR LF that the control shows as a plain line
// end. The saves take the soft breaks out again, so a file gets each line as it was added.
constexpr std::string_view kSoftBreak = "\r\r\n";
// The most bytes a row is given, however narrow the text.
constexpr size_t kLongestRow = 512;

// For each first byte, how many bytes the character it begins takes in an 8-bit code page.
using CharLengths = std::array<uint8_t, 256>;
CharLengths SingleByteLengths();
// A code page of one- and two-byte characters, given the ranges of its lead bytes (inclusive).
CharLengths DoubleByteLengths(const std::vector<std::pair<uint8_t, uint8_t>>& leadRanges);
CharLengths Utf8Lengths();

// How many bytes at the start of `rest` (a line without its break) fit on one row of the memo.
using RowFit = std::function<size_t(std::string_view rest)>;
// Rows of at most `bytes` bytes: the fit of a memo that cannot be measured.
RowFit FixedRowFit(size_t bytes);

// `text`, whose lines end in CR LF, with every line that does not fit on a row broken into rows joined by
// kSoftBreak, as the memo wraps: a row ends after its last blank (past its first character) when the next
// character does not fit, else after the last whole character that fits, and holds one character at least.
// A character is never cut; removing the soft breaks gives back `text`.
std::string BreakIntoRows(std::string_view text, const RowFit& fit, const CharLengths& lengths);

// The same for the first rows of `text` only, up to the end of the row that reaches `bytes` bytes of it (or
// the end of `text`), appended to `out`; a row cut from the rest of its line ends in kSoftBreak. Answers how
// many bytes of `text` it took: the rest starts a row, and may be broken later in the same way.
size_t BreakRows(std::string_view text, size_t bytes, const RowFit& fit, const CharLengths& lengths,
                 std::string& out);

// The text with every soft break taken out: the lines as they were added.
std::string WithoutSoftBreaks(std::string_view text);
