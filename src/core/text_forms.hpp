// Text forms of stored values and the conversions that readers apply to them.
//
// Values are stored as text in three forms: integer form ("0", "1", "-1"), Boolean form
// ("True", "False") and free text. Every reader converts the text itself with one of the
// functions below; text that a conversion does not accept raises error 13 (Type mismatch),
// a number outside the target's range error 6 (Overflow). `what` names the value in the
// error's description, so that the operator learns which setting holds which text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace autotallix {

/// Decimal text, optionally signed and surrounded by blanks, with an optional fraction that is
/// rounded half to even (as the Basic conversions do): " 3", "-1", "2.5" (gives 2).
std::int16_t toInt16(std::string_view text, std::string_view what = {});
std::int32_t toInt32(std::string_view text, std::string_view what = {});
double toNumber(std::string_view text, std::string_view what = {});

/// "True" and "False" in any letter case, or a number: 0 is false, any other number true.
bool toBoolean(std::string_view text, std::string_view what = {});

/// Integer form: decimal text with a leading minus for negatives, no blanks.
std::string integerForm(long value);

/// Boolean form: "True" or "False".
std::string booleanForm(bool value);

/// The items with `separator` between them: "Flatbed, Automatic Document Feeder".
std::string joined(const std::vector<std::string>& items, std::string_view separator = ", ");

/// A count of pages in words: "1 page", "0 pages", "3 pages".
std::string pagesText(long pages);

/// Whether two names are the same without regard to case, as the settings store compares them.
bool equalIgnoringCase(std::string_view a, std::string_view b) noexcept;

}  // namespace autotallix
