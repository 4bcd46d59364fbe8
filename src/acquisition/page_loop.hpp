// The page loop of a scan job: negotiates with the source, pulls the pages one by one,
// optionally inverts each, appends each to the job's TIFF, closes the source, then has the
// TIFF converted to PDF and the PDF filed into the chosen document library.
#pragma once

#include <cstdint>
#include <string>

namespace autotallix {

struct ComponentState;
class ScanForm;

/// The number of pages saved into the TIFF `g_strPath` + "/" + `g_strFileName` + ".tif".
std::int32_t fnScanPages(ComponentState& state, ScanForm& form, bool showInterface, std::int32_t resolution,
                         std::int32_t pixelType, std::int32_t pageLimit, bool duplex, bool invert);

}  // namespace autotallix
