// Text rules shared by the two memo windows: how an added line joins the text already there, which line
// breaks the memos hold, and the script's token that clears the information window.
#pragma once

#include <string>
#include <string_view>

// The text with every line break (CR LF, a lone LF or a lone CR) written as CR LF, the only break an edit
// control shows. Scripts of the host usually break lines with a lone LF.
std::string WithCrLf(std::string_view text);

// What to put at the end of a memo's text so that `line` becomes its new last line. When the last line
// is empty (an empty memo, or a text ending in CR LF) the line goes there followed by CR LF; otherwise
// (the user typed on the last line) a CR LF comes first and the line stays open.
std::string LineToAppend(std::string_view line, bool lastLineEmpty);

// The exact token (case and blanks count) that makes MessageFormAddLine clear the window.
bool IsClearToken(std::string_view text);
