// The road of one scan job: the pages are acquired into the job's TIFF, the TIFF becomes the
// PDF (with its stamp), the PDF gets its text layer, the PDF is filed into the chosen document
// library.
//
// The page loop only acquires and saves pages; the order of the steps after it, and which of
// them an early end of the batch skips, are decided here. Every step writes what it did into
// the state's `JobRecord`, from which `concludeJob` (job_outcome.hpp) decides the status.
#pragma once

#include <cstdint>
#include <string>

namespace autotallix {

struct ComponentState;
class JobTextLayer;
class ScanForm;

/// What a scan asks of the device.
struct ScanParameters {
  bool showInterface = false;
  std::int32_t resolution = 0;
  std::int32_t pixelType = 0;
  std::int32_t pageLimit = 100;
  bool duplex = false;
  bool invert = false;
};

/// Starts a new record for the job about to run.
void beginJob(ComponentState& state);

/// Acquires the pages into `g_strPath` + "/" + `g_strFileName` + ".tif" (`fnScanPages`; the
/// job's own file, under a free NAME_n.tif when that name is taken), each page recognised as
/// soon as it is saved when "OcrLanguage" is set, then, when the folder is not empty and the
/// job saved pages of its own, hands its TIFF on. Returns
/// the number of pages saved. A failure in the hand-off is reported as a code-9 message with
/// the error's description and does not change the count.
std::int32_t scanAndHandOff(ComponentState& state, ScanForm& form, const ScanParameters& parameters);

/// The hand-off of a finished TIFF: when "OcrLanguage" names languages, waits for the
/// recognition of its pages (`textLayer`, that of the scan; without one, the pages are
/// recognised now), converts it into the PDF (which the conversion stamps when "AddStamp" is
/// on, and gives the text layer in the same pass; a page that could not be recognised is a
/// message and has no text, the PDF stands), stores the result in `g_strPdfFile`, and files the PDF
/// into "Tallix" or else "Murvane" when "AddToTallix" or "AddToMurvane" is on. Filing is skipped when the
/// device's batch ended early or the text layer asked for is missing: an incomplete document is
/// kept as a PDF, never filed. A host's cancel after the last page stops the text layer and the
/// filing up to its commit: the PDF is kept and nothing is filed.
void handOff(ComponentState& state, const std::string& tiffPath, JobTextLayer* textLayer = nullptr);

}  // namespace autotallix
