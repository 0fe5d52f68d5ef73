#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace device {

// The largest log line, in bytes: every line of the SDK's log and of the
// device's log (standard error) is cut there, so that no text from outside
// (an answer, a push, a stored file's keys) makes a line grow without bound.
inline constexpr std::size_t kMaxLogLineBytes = 64 * 1024;
// What a cut line ends with.
inline constexpr std::string_view kLogLineCutMarker = "... (cut)";

// `text` when it has at most `maxBytes` bytes; else its start, cut before a
// UTF-8 character, followed by kLogLineCutMarker, `maxBytes` bytes at most
// in all.
std::string cappedLogLine(std::string text, std::size_t maxBytes = kMaxLogLineBytes);

// `text` made printable (terminalText) and, when that is longer than
// `maxBytes`, cut before the first character whose spelling would pass the
// bound and ended with kLogLineCutMarker: `maxBytes` bytes at most in all,
// however many bytes the spelling takes.
std::string printableLogLine(const std::string& text, std::size_t maxBytes = kMaxLogLineBytes);

// Writes one line of the device's log to standard error, made printable and
// cut (printableLogLine), since standard error is often a terminal.
void logLine(const std::string& line);

}  // namespace device
