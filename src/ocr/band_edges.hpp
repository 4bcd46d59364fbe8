// Where a page is cut into horizontal bands that engines recognise at once.
//
// A cut runs through a clear gap between lines: rows that no mark of the page crosses, where a
// mark is a connected piece of ink larger than a letter's dot (a scan's specks are left out, so
// a speckled page keeps the gaps a clean one has; a descender, an accent, a thin rule or a
// table's lines are marks like the letters). A gap is not cut where text goes on in columns on
// both sides of it (the bands would give the columns back mixed, and a table's cells row by
// row apart from their layout). Of the gaps, the cuts are those that leave the band with the
// most work the least: a band's work is the width of the letters it holds (the engine's time
// goes into lines of text), so a band with a photograph is not the one the page waits for.
// Fewer cuts are made where more would not shorten that band.
#pragma once

#include <vector>

#include "ocr/page_raster.hpp"

namespace autotallix {

/// Where the raster is cut into at most `bands` bands: `bands` + 1 row numbers from 0 to its
/// height, rising. A band is never lower than about an inch; where no clear gap allows a cut,
/// fewer bands are cut (the bands not cut come out empty: equal neighbouring edges), down to
/// the whole page.
std::vector<int> bandEdges(const Raster& raster, int bands);

}  // namespace autotallix
