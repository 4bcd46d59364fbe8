// Turning the job's TIFF into its PDF: the PDF's name, the conversion, the TIFF's removal and
// the optional header stamp.
#pragma once

#include <string>

#include "core/private_api.hpp"

namespace autotallix {

struct ComponentState;
class PageOverlay;

/// Converts `tiffPath` into a PDF named after it (".tif" becomes ".pdf", or the next free
/// numbered name when "Overwrite" is 0), deletes the TIFF, stamps the PDF when "AddStamp" is 1,
/// and returns the PDF's full path; empty when the path is empty or any step failed. Once the
/// PDF is written, `state.job.pdfFile` names it (also when a later step fails). The pages of
/// the job's own TIFF found blank (`state.job.blankPages`, "SkipBlankPages" on) are left out
/// of the PDF and counted in `state.job.blankPagesLeftOut`, unless every page is blank: then
/// all are kept, with a code-2 notice.
/// `pdfBase`, when given, is the name the PDF is called after instead of the TIFF's; with
/// `textLayer`, the toolkit is asked to draw that over the pages in the conversion's pass.
std::string fnConvertToPdf(ComponentState& state, const std::string& tiffPath, const std::string& pdfBase = {},
                           PageOverlay* textLayer = nullptr);

/// The first free name: `basePdfPath` itself, else "<base>_1.pdf", "<base>_2.pdf", ...
std::string fnPdfFileName(const std::string& basePdfPath);

/// Deletes the file (read-only files too). Raises a RuntimeError when it cannot.
void fnDeleteFile(const std::string& path);

/// The text that goes with a result of the toolkit's TIFFToPDF in the failure message, after
/// the result and " - ": exactly the listed texts for 97, 99, -997 and -998 (what the toolkit
/// said is then the message's detail, never part of the text), else what the toolkit says of
/// its own result.
std::string pdfResultText(int result, const std::string& toolkitText);

/// Converts `tiffPath` into `pdfPath`, or, when that is empty, into the name the job would give
/// it (Overwrite honoured); the TIFF is kept and nothing is stamped. Returns the PDF's path.
/// Raises a RuntimeError numbered with the toolkit's result, saying what failed.
AUTOTALLIX_PRIVATE_API std::string convertTiffFile(ComponentState& state, const std::string& tiffPath, const std::string& pdfPath);

}  // namespace autotallix
