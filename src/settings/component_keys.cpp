/*
 * Looks keys up in one fixed table without regard to case and finds the nearest entry for a
 * misspelled one. The membership test and the suggestion scan the table independently, so neither
 * must be called first. The views handed out point to static text and stay valid.
 */
#include "settings/component_keys.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "core/text_forms.hpp"

namespace autotallix {
namespace {

constexpr std::array<std::string_view, 25> kKeys = {
    "PixelType",      "DPI",           "Invert",        "Duplex",           "ShowMessages",      "Overwrite",
    "AddStamp",       "StampText",     "AddToApplication", "AddToTallix",   "AddToMurvane",      "AppPath",
    "DuplexCapability", "OcrLanguage", "AutoRotate",   "Deskew",          "ScanTimeout",   "FilingTimeout",    "ScannerDevice",     "ScannerSource",
    "ScannerVendor",  "ScannerModel",  "OdbcWorkspaceUser", "OdbcWorkspacePassword",
    "SkipBlankPages",
};

// Letters to change, add or drop to turn one into the other, without regard to case.
std::size_t distance(std::string_view a, std::string_view b) {
  // One row is enough: after pass i, row[j] is the distance from a's first i letters to b's first
  // j.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before row[j] is overwritten, as the next column's diagonal.
      const std::size_t above = row[j];
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::span<const std::string_view> componentKeys() { return kKeys; }

bool isComponentKey(std::string_view key) {
  return std::any_of(kKeys.begin(), kKeys.end(), [key](std::string_view known) { return equalIgnoringCase(key, known); });
}

std::string_view likelyComponentKey(std::string_view key) {
  std::string_view best;
  // One above the largest accepted distance: "Dip" is 2 from "DPI" and matches; an empty key is 3
  // away and gets "".
  std::size_t bestDistance = 3;
  for (std::string_view known : kKeys) {
    const std::size_t d = distance(key, known);
    // Strict, so the earlier key in kKeys wins a tie.
    if (d < bestDistance) {
      best = known;
      bestDistance = d;
    }
  }
  return best;
}

}  // namespace autotallix
