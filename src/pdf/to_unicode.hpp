// The ToUnicode map of a font with two-byte codes: which characters each code shows, so that
// readers can search and extract the text.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/private_api.hpp"

namespace autotallix {

/// The CMap program mapping each two-byte code to its text (one character, or several for a
/// ligature), written as UTF-16, so characters beyond the Basic Multilingual Plane come out
/// as surrogate pairs. Codes with an empty text are left out.
AUTOTALLIX_PRIVATE_API std::string toUnicodeCMap(const std::map<std::uint32_t, std::u32string>& texts);

/// A code as four hexadecimal digits ("00A4").
AUTOTALLIX_PRIVATE_API std::string hex4(std::uint32_t code);

}  // namespace autotallix
