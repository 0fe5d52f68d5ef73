#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// Reading loosely typed values (stored settings, server answers) the way the
// SDK reads them, never failing on an unexpected type.

// The leading decimal integer of a text (after spaces, with a sign), 0 when
// there is none or it is out of range.
long long MVLeadingInteger(std::string_view text);
// A number as its integer value, a text by its leading integer, a flag as 0
// or 1; anything else (absent included) 0.
long long MVIntValue(const std::optional<nlohmann::json>& value);
// A value as a whole number in the range of int: a JSON number without a
// fraction, or a text by its leading decimal integer (after spaces, with a
// sign). Nothing for anything else: flags, fractions, numbers or digits out
// of range, texts without leading digits, lists, objects, null.
std::optional<int> MVWholeIntValue(const nlohmann::json& value);
// A value as text, as a "%@" placeholder would print it: a text as it is, a
// number in decimal, a flag as "1" or "0"; absent, null, lists and objects
// give the empty text.
std::string MVTextValue(const std::optional<nlohmann::json>& value);
// The value under `key` of a JSON object as text; empty for a missing key or
// a value that is not an object.
std::string MVTextForKey(const nlohmann::json& object, const std::string& key);
