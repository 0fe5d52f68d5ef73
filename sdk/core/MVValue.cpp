/*
 * Loose conversions from JSON values and texts to integers and text, which return a default (0,
 * nothing or the empty text) instead of failing on an unexpected type. One template,
 * leadingInteger, parses the integer at the start of a text for both MVLeadingInteger and
 * MVWholeIntValue. MVTextForKey reads one member of an object and converts it through MVTextValue.
 */
#include "sdk/core/MVValue.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace {

// The leading integer of a text in the range of T, read after spaces and a
// plus sign; nothing when there is none or it is out of range.
template <typename T>
std::optional<T> leadingInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  // from_chars takes a leading '-' for signed types but not '+', so the plus is skipped by hand: "
  // +42x" gives 42, while "x1" gives nothing.
  if (i < text.size() && text[i] == '+') ++i;
  T value = 0;
  auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + text.size(), value);
  // A value that does not fit T fails here too, so "99999999999" read as int gives nothing rather
  // than a wrapped number.
  if (ec != std::errc()) return std::nullopt;
  return value;
}

}  // namespace

long long MVLeadingInteger(std::string_view text) {
  return leadingInteger<long long>(text).value_or(0);
}

long long MVIntValue(const std::optional<nlohmann::json>& value) {
  if (!value) return 0;
  const auto& v = *value;
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // The bound stays below 2^63 (about 9.22e18), which keeps the cast defined. NaN, infinities
    // and larger magnitudes give 0, and the cast truncates toward zero: 2.9 gives 2 and -2.9 gives
    // -2.
    if (!std::isfinite(d) || std::fabs(d) > 9.2e18) return 0;
    return static_cast<long long>(d);
  }
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_string()) return MVLeadingInteger(v.get_ref<const std::string&>());
  return 0;
}

std::optional<int> MVWholeIntValue(const nlohmann::json& value) {
  constexpr auto kMin = std::numeric_limits<int>::min();
  constexpr auto kMax = std::numeric_limits<int>::max();
  auto inRange = [](auto n) {
    return std::in_range<int>(n) ? std::optional<int>(static_cast<int>(n)) : std::nullopt;
  };
  // Unsigned is tested first because is_number_integer is also true for unsigned values, and
  // reading one above INT64_MAX as int64_t would misread it.
  if (value.is_number_unsigned()) return inRange(value.get<std::uint64_t>());
  if (value.is_number_integer()) return inRange(value.get<std::int64_t>());
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // A fraction or an out-of-range value gives nothing: 3.0 gives 3, while 3.5 and 3e9 give
    // nothing.
    if (!std::isfinite(d) || d != std::trunc(d) || d < kMin || d > kMax) return std::nullopt;
    return static_cast<int>(d);
  }
  if (!value.is_string()) return std::nullopt;
  return leadingInteger<int>(value.get_ref<const std::string&>());
}

std::string MVTextValue(const std::optional<nlohmann::json>& value) {
  if (!value) return {};
  const auto& v = *value;
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
  if (v.is_number_float()) {
    // A whole number prints without a fraction, as a number object does
    // ("8443.0" reads as "8443").
    std::string text = v.dump();
    if (text.size() > 2 && text.ends_with(".0")) text.resize(text.size() - 2);
    return text;
  }
  // Only integer kinds reach this line, and they dump as plain decimal digits.
  if (v.is_number()) return v.dump();
  return {};
}

std::string MVTextForKey(const nlohmann::json& object, const std::string& key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end()) return {};
  return MVTextValue(*it);
}
