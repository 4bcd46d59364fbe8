// The page loop of a scan job: negotiates with the source, pulls the pages one by one,
// optionally inverts each, appends each to the job's TIFF and closes the source. What becomes
// of the TIFF afterwards is the job's road (job/job_road.hpp).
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
