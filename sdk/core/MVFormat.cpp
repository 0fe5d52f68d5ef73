#include "sdk/core/MVFormat.h"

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
std::string toText(const nlohmann::json& j) {
  if (j.is_null()) return "(null)";
  if (j.is_string()) return j.get<std::string>();
  return j.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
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

std::string formatArgs(std::string_view format, const Arg* args, std::size_t count) {
  std::string out;
  out.reserve(format.size() + 16 * count);
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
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
    if (j < format.size() && format[j] == '.') {
      precision = 0;
      ++j;
      while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j])))
        precision = precision * 10 + (format[j++] - '0');
    }
    while (j < format.size() && std::strchr("hlqLzjt", format[j])) ++j;
    if (j >= format.size()) {
      out.append(format.substr(i));
      break;
    }
    const char conv = format[j];
    if (!std::strchr("@dDiuUfFeEgGsSxXcp", conv)) {
      out.append(format.substr(i, j - i + 1));
      i = j;
      continue;
    }
    if (next < count) {
      const Arg& a = args[next++];
      switch (conv) {
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
          out += toText(a.kind == Arg::Kind::Text ? 0.0 : a.real, precision < 0 ? 6 : precision);
          break;
        case 'x':
        case 'X': {
          char buf[32];
          std::snprintf(buf, sizeof buf, conv == 'x' ? "%llx" : "%llX", a.integer);
          out += buf;
          break;
        }
        case 'd':
        case 'D':
        case 'i':
        case 'u':
        case 'U':
          out +=
              a.kind == Arg::Kind::Real ? std::to_string(static_cast<long long>(a.real)) : a.text;
          break;
        default:
          out += a.text;
      }
    }
    i = j;
  }
  return out;
}

}  // namespace mvformat
