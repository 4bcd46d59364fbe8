/*
 * Converts stored setting text to numbers and Booleans and builds the text forms of values. The
 * numeric readers go through parseDecimal, which accepts or rejects a text without raising; its
 * callers turn a rejection into error 13, and toInteger adds the rounding and the range check that
 * raises error 6. toBoolean tries the two words first and then takes the same path. Nothing is
 * kept between calls.
 */
#include "core/text_forms.hpp"

#include <strings.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "core/error.hpp"

namespace autotallix {
namespace {

std::string_view trimBlanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// "Type mismatch: "DPI" holds "abc"": the run time's text, then which value held which text.
[[noreturn]] void conversionError(int number, const char* name, std::string_view text, std::string_view what) {
  std::string description = name;
  // Without `what` the description stays the bare text, so the offending text is quoted only when
  // the value has a name.
  if (!what.empty()) {
    description += ": \"";
    description += what;
    description += "\" holds \"";
    description += text;
    description += '"';
  }
  throw RuntimeError(number, description);
}

[[noreturn]] void mismatch(std::string_view text, std::string_view what) {
  conversionError(err::TypeMismatch, "Type mismatch", text, what);
}

[[noreturn]] void overflow(std::string_view text, std::string_view what) {
  conversionError(err::Overflow, "Overflow", text, what);
}

// Plain decimal notation only: no hexadecimal, no exponent, no "inf" or "nan".
bool parseDecimal(std::string_view text, double& value) {
  std::string_view body = trimBlanks(text);
  if (body.empty()) return false;
  std::string_view digits = body;
  // At most one sign is skipped: in "+-5" the minus stays in `digits` and the loop rejects it.
  if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
  bool seenDigit = false;
  bool seenPoint = false;
  for (char c : digits) {
    if (c >= '0' && c <= '9') {
      seenDigit = true;
    } else if (c == '.' && !seenPoint) {
      seenPoint = true;
    } else {
      return false;
    }
  }
  // Rejects "-" and ".", which pass the loop without a digit.
  if (!seenDigit) return false;
  // from_chars takes a leading minus but no plus, so "+2.5" is handed on as "2.5".
  if (body.front() == '+') body.remove_prefix(1);
  auto result = std::from_chars(body.data(), body.data() + body.size(), value);
  return result.ec == std::errc() && result.ptr == body.data() + body.size();
}

template <typename Int>
Int toInteger(std::string_view text, std::string_view what) {
  double value = 0;
  if (!parseDecimal(text, value)) mismatch(text, what);
  const double rounded = std::nearbyint(value);  // default rounding mode: half to even
  // Tested after rounding and before the cast, which is undefined for a value out of range: for 16
  // bits 32767.4 becomes 32767 and passes, 32767.5 becomes 32768 and overflows.
  if (rounded < static_cast<double>(std::numeric_limits<Int>::min()) ||
      rounded > static_cast<double>(std::numeric_limits<Int>::max())) {
    overflow(text, what);
  }
  return static_cast<Int>(rounded);
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::int16_t toInt16(std::string_view text, std::string_view what) {
  return toInteger<std::int16_t>(text, what);
}

std::int32_t toInt32(std::string_view text, std::string_view what) {
  return toInteger<std::int32_t>(text, what);
}

double toNumber(std::string_view text, std::string_view what) {
  double value = 0;
  if (!parseDecimal(text, value)) mismatch(text, what);
  return value;
}

bool toBoolean(std::string_view text, std::string_view what) {
  const std::string_view body = trimBlanks(text);
  if (equalsNoCase(body, "True")) return true;
  if (equalsNoCase(body, "False")) return false;
  // Not rounded first, so "0.4" is true although toInt16 gives 0 for it.
  return toNumber(text, what) != 0;
}

std::string integerForm(long value) { return std::to_string(value); }

std::string booleanForm(bool value) { return value ? "True" : "False"; }

std::string pagesText(long pages) { return std::to_string(pages) + (pages == 1 ? " page" : " pages"); }

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += separator;
    text += item;
  }
  return text;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) noexcept {
  // Sizes first: the comparison may read a.size() characters of both views.
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace autotallix
