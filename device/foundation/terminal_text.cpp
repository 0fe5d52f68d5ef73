#include "device/foundation/terminal_text.h"

#include <algorithm>

namespace device {

namespace {

std::string hex(unsigned value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xf];
  return out;
}

// Whether a code point is shown spelled out although it is valid UTF-8: the
// second set of control characters (CSI and friends, which some terminals
// obey), and the bidirectional controls: the embeddings and overrides
// U+202A to U+202E, the isolates U+2066 to U+2069, and the marks U+200E,
// U+200F and U+061C, which reorder neutral characters around them.
bool spelledOut(char32_t cp) {
  return (cp >= 0x80 && cp <= 0x9f) || (cp >= 0x202a && cp <= 0x202e) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200e || cp == 0x200f || cp == 0x061c;
}

}  // namespace

std::string terminalText(const std::string& s) {
  return terminalText(s, std::string::npos);
}

std::string terminalText(const std::string& s, std::size_t maxBytes, bool* complete) {
  std::string out;
  out.reserve(std::min(s.size(), maxBytes));
  // Each character's spelling goes in whole or not at all.
  std::size_t before = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (out.size() > maxBytes) break;
    before = out.size();
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) {
      switch (c) {
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += "\\x" + hex(c, 2);
      }
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // A UTF-8 sequence: its length from the lead byte, then its continuation
    // bytes; overlong and surrogate forms are not UTF-8.
    const std::size_t length = c >= 0xc2 && c <= 0xdf   ? 2
                               : c >= 0xe0 && c <= 0xef ? 3
                               : c >= 0xf0 && c <= 0xf4 ? 4
                                                        : 0;
    bool valid = length > 0 && i + length <= s.size();
    char32_t cp = length == 2 ? c & 0x1f : length == 3 ? c & 0x0f : c & 0x07;
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(s[i + k]);
      valid = (next & 0xc0) == 0x80;
      cp = (cp << 6) | (next & 0x3f);
    }
    valid = valid && !(length == 3 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) &&
            !(length == 4 && (cp < 0x10000 || cp > 0x10ffff));
    if (!valid) {
      out += "\\x" + hex(c, 2);
      ++i;
      continue;
    }
    if (spelledOut(cp)) {
      out += "\\u" + hex(static_cast<unsigned>(cp), 4);
    } else {
      out.append(s, i, length);
    }
    i += length;
  }
  const bool whole = out.size() <= maxBytes;
  if (!whole) out.resize(before);
  if (complete) *complete = whole;
  return out;
}

std::string terminalLines(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    out += terminalText(text.substr(start, end - start));
    if (end < text.size()) out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace device
