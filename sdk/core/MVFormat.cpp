/*
 * Turns printf-style formats into text for the SDK's log and display lines. toText gives each
 * argument kind its printed form. appendJSON prints JSON values through a BoundedOutput that
 * throws BoundReached once its limit is hit. formatArgs walks the format, parsing each conversion,
 * taking the arguments in order and stopping at maxBytes.
 */
#include "sdk/core/MVFormat.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace mvformat {

std::string toText(std::string_view s) {
  return std::string(s);
}
std::string toText(const std::string& s) {
  return s;
}
std::string toText(const char* s) {
  return s ? s : "(null)";
}
std::string toText(const std::optional<std::string>& s) {
  return s ? *s : "(null)";
}
namespace {

// Where the printer of a JSON value writes: `out`, up to `limit` bytes;
// reaching the limit ends the printing (BoundReached).
struct BoundReached {};
class BoundedOutput : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  BoundedOutput(std::string& out, std::size_t limit) : out_(out), limit_(limit) {}
  void write_character(char c) override { write_characters(&c, 1); }
  void write_characters(const char* s, std::size_t length) override {
    // room is 0 once out has reached limit; what fits is kept before throwing, so out ends at
    // exactly limit bytes.
    const std::size_t room = limit_ > out_.size() ? limit_ - out_.size() : 0;
    out_.append(s, std::min(length, room));
    if (length > room) throw BoundReached{};
  }

 private:
  std::string& out_;
  std::size_t limit_;
};

// Appends `j` as "%@" prints it (null as "(null)", a text as it is, anything
// else as indented JSON) to `out`, which ends at `limit` bytes at most.
void appendJSON(std::string& out, const nlohmann::json& j, std::size_t limit) {
  // For example, limit 10, out of 7 bytes and the text "abcdef" append "abc".
  const std::size_t room = limit > out.size() ? limit - out.size() : 0;
  if (j.is_null() || j.is_string()) {
    const std::string_view text =
        j.is_null() ? std::string_view("(null)") : std::string_view(j.get_ref<const std::string&>());
    out.append(text.substr(0, room));
    return;
  }
  nlohmann::detail::serializer<nlohmann::json> printer(
      std::make_shared<BoundedOutput>(out, limit), ' ', nlohmann::json::error_handler_t::replace);
  try {
    // Non-ASCII text stays as UTF-8; the catch keeps the prefix already written.
    printer.dump(j, /*pretty_print=*/true, /*ensure_ascii=*/false, /*indent_step=*/4);
  } catch (const BoundReached&) {
  }
}

}  // namespace

std::string toText(const nlohmann::json& j) {
  std::string out;
  appendJSON(out, j, std::string::npos);
  return out;
}
std::string toText(bool b) {
  return b ? "1" : "0";
}
std::string toText(long long n) {
  return std::to_string(n);
}
std::string toText(double d, int precision) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", precision, d);
  return buf;
}

std::string formatArgs(std::string_view format, const Arg* args, std::size_t count,
                       std::size_t maxBytes) {
  std::string out;
  // A 20-byte format with 2 arguments reserves 52 bytes, never more than maxBytes.
  out.reserve(std::min(maxBytes, format.size() + 16 * count));
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    // A '%' as the last character is copied as is.
    if (c != '%' || i + 1 >= format.size()) {
      out += c;
      continue;
    }
    if (format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // Flags, width and precision, then length modifiers, then the conversion.
    std::size_t j = i + 1;
    int precision = -1;
    while (j < format.size() && std::strchr("-+ #0", format[j])) ++j;
    while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j]))) ++j;
    // For "%.2f" precision becomes 2; a bare "." gives 0; -1 means none was written.
    if (j < format.size() && format[j] == '.') {
      precision = 0;
      ++j;
      while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j])))
        precision = precision * 10 + (format[j++] - '0');
    }
    while (j < format.size() && std::strchr("hlqLzjt", format[j])) ++j;
    // A conversion cut off by the end of the format, as in "%l", is copied literally.
    if (j >= format.size()) {
      out.append(format.substr(i));
      break;
    }
    const char conv = format[j];
    // An unknown letter copies the whole specifier, e.g. "%5k", and takes no argument.
    if (!std::strchr("@dDiuUfFeEgGsSxXcp", conv)) {
      out.append(format.substr(i, j - i + 1));
      i = j;
      continue;
    }
    // Once the arguments are used up, a specifier prints nothing.
    if (next < count) {
      const Arg& a = args[next++];
      switch (conv) {
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
          // Texts print as 0; an integer uses its double copy, so 3 with "%.2f" gives "3.00".
          out += toText(a.kind == Arg::Kind::Text ? 0.0 : a.real, precision < 0 ? 6 : precision);
          break;
        case 'x':
        case 'X': {
          char buf[32];
          // Uses the integer field, which makeArg leaves at 0 for reals and texts, so 2.5 prints
          // "0".
          std::snprintf(buf, sizeof buf, conv == 'x' ? "%llx" : "%llX", a.integer);
          out += buf;
          break;
        }
        case 'd':
        case 'D':
        case 'i':
        case 'u':
        case 'U':
          // A real is cut toward zero, so 2.7 prints "2"; integers and texts print their stored
          // text.
          if (a.json)
            appendJSON(out, *a.json, maxBytes);
          else
            out += a.kind == Arg::Kind::Real ? std::to_string(static_cast<long long>(a.real))
                                             : a.text;
          break;
        default:
          if (a.json)
            appendJSON(out, *a.json, maxBytes);
          else
            out += a.text;
      }
    }
    i = j;
    // Text appends are not bounded, so out may run past maxBytes before this break and the resize
    // below.
    if (out.size() >= maxBytes) break;
  }
  if (out.size() > maxBytes) out.resize(maxBytes);
  return out;
}

}  // namespace mvformat
