#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

// printf-style formatting for the SDK's log and display texts, which are
// written with object placeholders ("[login] type : %d", "value : %@").
// Each conversion (%@ %d %i %ld %lld %u %f %.2f %s %x %%) takes the next
// argument, whatever its C++ type: texts, numbers, flags, JSON values and
// optional texts ("(null)" when absent). Missing arguments print nothing.
// JSON values print indented; MVFormatUpTo stops at a byte bound, so that a
// huge or deeply nested value is never printed whole.
namespace mvformat {

std::string toText(std::string_view s);
std::string toText(const std::string& s);
std::string toText(const char* s);
std::string toText(const std::optional<std::string>& s);
std::string toText(const nlohmann::json& j);
std::string toText(bool b);
std::string toText(double d, int precision);
std::string toText(long long n);

struct Arg {
  enum class Kind { Text, Integer, Real } kind;
  std::string text;
  long long integer = 0;
  double real = 0;
  const nlohmann::json* json = nullptr;  // a JSON value, printed when its place is reached
};

template <typename T>
Arg makeArg(const T& value) {
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    return Arg{Arg::Kind::Text, {}, 0, 0, &value};
  } else if constexpr (std::is_same_v<T, bool>) {
    return Arg{Arg::Kind::Integer, toText(value), value ? 1 : 0, value ? 1.0 : 0.0};
  } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    const auto n = static_cast<long long>(value);
    return Arg{Arg::Kind::Integer, toText(n), n, static_cast<double>(n)};
  } else if constexpr (std::is_floating_point_v<T>) {
    return Arg{Arg::Kind::Real, toText(static_cast<double>(value), 6), 0,
               static_cast<double>(value)};
  } else {
    return Arg{Arg::Kind::Text, toText(value)};
  }
}

// The formatted text, at most `maxBytes` bytes of it.
std::string formatArgs(std::string_view format, const Arg* args, std::size_t count,
                       std::size_t maxBytes = std::string::npos);

}  // namespace mvformat

template <typename... Args>
std::string MVFormat(std::string_view format, const Args&... args) {
  const mvformat::Arg list[] = {mvformat::makeArg(args)..., mvformat::Arg{}};
  return mvformat::formatArgs(format, list, sizeof...(Args));
}

// The first `maxBytes` bytes of MVFormat(format, args...), made without
// printing more than that.
template <typename... Args>
std::string MVFormatUpTo(std::size_t maxBytes, std::string_view format, const Args&... args) {
  const mvformat::Arg list[] = {mvformat::makeArg(args)..., mvformat::Arg{}};
  return mvformat::formatArgs(format, list, sizeof...(Args), maxBytes);
}
