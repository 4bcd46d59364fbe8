// Reading a page from a PBM, PGM or PPM file (binary, 8 bits a sample), as a scanner would
// deliver it: the blank-page cases are made in these formats by ImageMagick.
#pragma once

#include <filesystem>

#include "acquisition/page_image.hpp"

namespace autotallix::test {

/// The page in `path` (P4 bi-level, P5 grey, P6 colour) at `dpi`; raises std::runtime_error
/// when it cannot be read.
PageImage readPnmPage(const std::filesystem::path& path, double dpi);

}  // namespace autotallix::test
