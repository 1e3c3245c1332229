// Text from files (names, tag texts) as a terminal or a log line shows it.
// A name is bytes: it may hold an escape sequence that retitles or clears a
// terminal, a newline that forges a line of the program's own, or a
// right-to-left override that shows its letters in another order. Shown
// through QuoteForDisplay, each name is one line, in its order, and says
// what it holds.
#pragma once

#include <cstdio>
#include <string>

// text (UTF-8, or bytes that are not) as a terminal or a log line may show
// it: printable text as it is; where it holds a control character (C0, DEL,
// C1), a bidirectional control (U+200E, U+200F, U+061C, U+202A-U+202E,
// U+2066-U+2069), a line or paragraph separator (U+2028, U+2029) or a byte
// that is not UTF-8, the whole text in the form GNU ls quotes such a name:
// $'...' with those written as \t, \n, \r ... or \ooo (each byte, octal),
// and ' and \ as \' and \\, so that a shell reading it back gets the bytes.
std::string QuoteForDisplay(const std::string& text);
// True where QuoteForDisplay would change text.
bool NeedsQuoting(const std::string& text);

// text as it goes to a standard stream: quoted where the stream is a
// terminal, as it is for a pipe or a file (scripts read the bytes).
std::string ShownOn(std::FILE* stream, const std::string& text);
