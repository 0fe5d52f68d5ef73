#pragma once

#include <cstddef>
#include <string>

namespace device {

// The text as it may be written to a terminal: every control character
// spelled out ("\n", "\x1b", "\u009b"), and the bidirectional embeddings,
// overrides and isolates too ("\u202e"), so that what a server or a page
// put into a text can neither move lines around, reach the terminal as an
// escape sequence, nor reorder what is shown after it. Bytes that are not
// UTF-8 are spelled out; everything else is kept as it is. Only what goes
// to a terminal is made printable; logs and files keep the text as it came.
std::string terminalText(const std::string& text);
// The same, no longer than `maxBytes`: it ends before the first character
// whose spelling would pass the bound; `complete` (when given) tells whether
// all of `text` is in it. Takes time for the bytes it shows only.
std::string terminalText(const std::string& text, std::size_t maxBytes, bool* complete = nullptr);

// A text of several lines as it may be written to a terminal: each line made
// printable (terminalText), the line breaks between them kept.
std::string terminalLines(const std::string& text);

}  // namespace device
