/*
 * Classifies scanner source and mode names by whole words and picks from a device's own list the
 * entry that suits a request. Every classification starts by splitting the name into lower-case
 * words, which are then tested against fixed sets where the order of the tests settles names that
 * fit several. The pickers run the same classification over the offered entries and return one in
 * the device's spelling, or an empty string. Nothing is kept between calls.
 */
#include "acquisition/sane_names.hpp"

#include <sane/saneopts.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <initializer_list>

namespace autotallix {
namespace {

// The words of a name in lower case; letters and digits make words, everything else parts them.
std::vector<std::string> wordsOf(std::string_view name) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : name) {
    // std::isalnum and std::tolower are undefined for negative values, which a plain char holding
    // a non-ASCII byte can be.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) {
      word += static_cast<char>(std::tolower(u));
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  // A name that ends in a letter or digit has no separator after it to store its last word.
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

bool hasAny(const std::vector<std::string>& words, std::initializer_list<std::string_view> wanted) {
  return std::any_of(words.begin(), words.end(), [&](const std::string& w) {
    return std::find(wanted.begin(), wanted.end(), w) != wanted.end();
  });
}

bool hasBoth(const std::vector<std::string>& words, std::string_view a, std::string_view b) {
  return hasAny(words, {a}) && hasAny(words, {b});
}

// The words that say which paper path a source is, beside the word "duplex" itself.
std::vector<std::string> withoutDuplex(std::string_view name) {
  std::vector<std::string> words = wordsOf(name);
  // Dropping the one-sided words too lets "ADF Simplex" and "ADF Duplex" both reduce to "adf" and
  // so match.
  std::erase_if(words, [](const std::string& w) {
    return w == "duplex" || w == "simplex" || w == "double" || w == "single" || w == "two" || w == "sided";
  });
  return words;
}

// An entry of the wanted kind with the same remaining words, in the same order, wins at once;
// otherwise the first entry of that kind is the fallback.
std::string partner(const std::vector<std::string>& offered, std::string_view other, SourceKind wanted) {
  const std::vector<std::string> words = withoutDuplex(other);
  std::string first;
  for (const std::string& entry : offered) {
    if (sourceKind(entry) != wanted) continue;
    if (withoutDuplex(entry) == words) return entry;
    if (first.empty()) first = entry;
  }
  return first;
}

}  // namespace

bool sameName(std::string_view a, std::string_view b) {
  // Equal sizes are checked first, so the comparison stays inside both views, which need not end
  // in a null.
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

SourceKind sourceKind(std::string_view source) {
  const std::vector<std::string> words = wordsOf(source);
  // Tested before the feeder words, since "ADF Duplex" holds both and would otherwise count as
  // one-sided.
  if (hasAny(words, {"duplex"}) || hasBoth(words, "double", "sided") || hasBoth(words, "two", "sided")) {
    return SourceKind::Duplex;
  }
  if (hasAny(words, {"adf", "feeder", "sheetfed", "simplex"}) || hasBoth(words, "sheet", "fed")) {
    return SourceKind::Feeder;
  }
  return SourceKind::Flatbed;
}

std::string duplexPartner(const std::vector<std::string>& offered, std::string_view single) {
  return partner(offered, single, SourceKind::Duplex);
}

std::string simplexPartner(const std::vector<std::string>& offered, std::string_view duplex) {
  return partner(offered, duplex, SourceKind::Feeder);
}

ModeKind modeKind(std::string_view mode) {
  const std::vector<std::string> words = wordsOf(mode);
  // "Color Lineart" and "Halftone" are neither plain line art nor grey.
  if (hasAny(words, {"halftone", "dither", "dithered"})) return ModeKind::Other;
  const bool color = hasAny(words, {"color", "colour", "rgb"});
  const bool lineArt = hasAny(words, {"lineart", "binary", "bw", "monochrome", "bilevel"}) ||
                       hasBoth(words, "black", "white") || hasBoth(words, "line", "art");
  // "Color Lineart" has words of both sets and becomes Other, so it is chosen neither for colour
  // nor for line art.
  if (color) return lineArt ? ModeKind::Other : ModeKind::Color;
  if (lineArt) return ModeKind::LineArt;
  if (hasAny(words, {"gray", "grey", "grayscale", "greyscale", "gray8", "grey8"})) return ModeKind::Gray;
  return ModeKind::Other;
}

std::string modeFor(const std::vector<std::string>& offered, ModeKind kind) {
  const std::string_view known = kind == ModeKind::LineArt ? SANE_VALUE_SCAN_MODE_LINEART
                                 : kind == ModeKind::Gray  ? SANE_VALUE_SCAN_MODE_GRAY
                                 : kind == ModeKind::Color ? SANE_VALUE_SCAN_MODE_COLOR
                                                           : std::string_view();
  // A full pass for the well-known name comes first, so with "True Gray" listed before "Gray",
  // "Gray" is still returned. ModeKind::Other has no such name and goes straight to the second
  // pass.
  for (const std::string& entry : offered) {
    if (!known.empty() && sameName(entry, known)) return entry;
  }
  for (const std::string& entry : offered) {
    if (modeKind(entry) == kind) return entry;
  }
  return {};
}

}  // namespace autotallix
