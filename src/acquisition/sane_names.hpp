// The names that devices give the same thing differently: scan modes, and feeder and duplex
// sources. Back ends name their sources freely ("ADF Front", "ADF Back", "Duplex ADF",
// "Automatic Document Feeder(left aligned,Duplex)", "Document Table", "FlatBed"...), so a name
// is judged by the words in it, without regard to letter case; modes likewise, the SANE
// well-known values ("Lineart", "Gray", "Color") first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace autotallix {

bool sameName(std::string_view a, std::string_view b);

/// What a source does with the paper.
enum class SourceKind {
  Flatbed,  // one page an acquisition (a flatbed, a transparency unit, anything not a feeder)
  Feeder,   // pages until the device reports no more documents
  Duplex,   // a feeder that gives both sides of every sheet
};

SourceKind sourceKind(std::string_view source);

/// The duplex source of `offered` that goes with `single` (the one whose other words are the
/// same: "ADF Duplex" for "ADF", "...(left aligned,Duplex)" for "...(left aligned)"), else the
/// first duplex source; empty when there is none.
std::string duplexPartner(const std::vector<std::string>& offered, std::string_view single);
/// The one-sided feeder of `offered` that goes with the duplex source `duplex`, else the first
/// feeder; empty when there is none.
std::string simplexPartner(const std::vector<std::string>& offered, std::string_view duplex);

enum class ModeKind { LineArt, Gray, Color, Other };

ModeKind modeKind(std::string_view mode);

/// The mode of `offered` for `kind`: a SANE well-known name first, else the first whose words
/// say it; empty when there is none.
std::string modeFor(const std::vector<std::string>& offered, ModeKind kind);

}  // namespace autotallix
