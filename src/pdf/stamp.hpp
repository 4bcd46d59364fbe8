// The header stamp: one line on every page of a PDF (stamp text, date and time, file name,
// page number out of the page count), drawn by the PDF toolkit and saved in place.
#pragma once

#include <future>
#include <string>

#include "core/private_api.hpp"

namespace autotallix {

struct ComponentState;
class PdfToolkit;

/// Stamps every page of the PDF at `pdfPath`, appending the stamp to the file as an update
/// (pdf/pdf_update.hpp; a file that cannot be appended to is written out whole and renamed into
/// place). An empty `stampText` means "Auto Tallix". Errors pass to the caller.
AUTOTALLIX_PRIVATE_API void fnStampPdf(ComponentState& state, const std::string& pdfPath, const std::string& stampText);

/// The text with its characters (UTF-8 code points) in reverse order when its first character
/// is not 7-bit ASCII; otherwise the text unchanged.
std::string fnReverseIfNonAscii(const std::string& text);

/// When "AddStamp" is 1, starts finding the stamp's font on a thread of its own, so that a job
/// that scans first finds it ready when it stamps instead of starting fontconfig after the
/// scan. The result joins the thread when waited for or dropped; a lookup that fails is left
/// for the stamp, which looks again and reports it.
std::future<void> prepareStampFont(ComponentState& state);

/// The stamp's header settings on `toolkit`: font, background, rotation and `headerLine` at
/// its position. The stamp of a finished file and the conversion that stamps in its own pass
/// both set them here.
void setStampHeader(PdfToolkit& toolkit, const std::string& headerLine);

/// The header line of the stamp, with "%p" where the page number goes.
std::string stampHeaderLine(ComponentState& state, const std::string& pdfPath, const std::string& stampText,
                            int pageCount);

}  // namespace autotallix
