// The names that devices give the same thing differently, as data: scan modes, feeder and
// duplex sources. Matching ignores letter case.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace autotallix {

inline constexpr std::array<std::string_view, 3> kLineArtModes = {"Lineart", "Binary", "Black & White"};
inline constexpr std::array<std::string_view, 3> kGrayModes = {"Gray", "Grayscale", "Grey"};
inline constexpr std::array<std::string_view, 3> kColorModes = {"Color", "Colour", "RGB"};
inline constexpr std::array<std::string_view, 3> kFeederSources = {"ADF", "Automatic Document Feeder", "ADF Front"};
inline constexpr std::array<std::string_view, 3> kDuplexSources = {"ADF Duplex", "Duplex ADF", "Duplex"};

bool sameName(std::string_view a, std::string_view b);

/// The first entry of `offered` that one of `names` matches, in the order of `names`; empty
/// when none does.
template <std::size_t N>
std::string firstMatch(const std::vector<std::string>& offered, const std::array<std::string_view, N>& names) {
  for (std::string_view name : names) {
    for (const std::string& entry : offered) {
      if (sameName(entry, name)) return entry;
    }
  }
  return {};
}

template <std::size_t N>
bool isOneOf(std::string_view value, const std::array<std::string_view, N>& names) {
  for (std::string_view name : names) {
    if (sameName(value, name)) return true;
  }
  return false;
}

}  // namespace autotallix
