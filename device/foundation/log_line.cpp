#include "device/foundation/log_line.h"

#include <cstdio>

#include "device/foundation/terminal_text.h"

namespace device {

std::string cappedLogLine(std::string text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t keep = maxBytes > kLogLineCutMarker.size() ? maxBytes - kLogLineCutMarker.size() : 0;
  // Back off to the start of the character the cut falls in: a UTF-8
  // character has at most three continuation bytes (10xxxxxx) after its lead
  // byte. Bytes that are not UTF-8 are cut where they stand.
  for (int step = 0; step < 3 && keep > 0 &&
                     (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80;
       ++step)
    --keep;
  if ((static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) {
    keep = maxBytes > kLogLineCutMarker.size() ? maxBytes - kLogLineCutMarker.size() : 0;
  }
  text.resize(keep);
  text += kLogLineCutMarker;
  return text;
}

std::string printableLogLine(const std::string& text, std::size_t maxBytes) {
  bool complete = false;
  std::string shown = terminalText(text, maxBytes, &complete);
  if (complete) return shown;
  const std::size_t room =
      maxBytes > kLogLineCutMarker.size() ? maxBytes - kLogLineCutMarker.size() : 0;
  shown = terminalText(text, room);
  shown += kLogLineCutMarker;
  return shown;
}

void logLine(const std::string& line) {
  const std::string shown = printableLogLine(line) + "\n";
  std::fputs(shown.c_str(), stderr);
}

}  // namespace device
