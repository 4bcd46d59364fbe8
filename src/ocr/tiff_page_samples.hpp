// One page of a TIFF as the recogniser takes it, read while the file may still grow.
//
// The job's TIFF gets its pages appended one after the other while its earlier pages are
// recognised. A page that is complete on disk never changes again (a later page only links
// itself to the last directory), so page N is read by following the directories from the
// first to the N-th, never past it.
#pragma once

#include <string>

#include "ocr/page_raster.hpp"

namespace autotallix {

/// The decoded samples of page `index` (from 0) of the TIFF at `path`, placed so that
/// `pageRaster` maps its pixels onto the image's unit square scaled to its size in points
/// (the page's resolution, 72 dpi when it gives none). Raises a RuntimeError (err::OcrError)
/// saying why the page cannot be read.
ImageSamples tiffPageSamples(const std::string& path, int index);

}  // namespace autotallix
