// The header stamp: one line on every page of a PDF (stamp text, date and time, file name,
// page number out of the page count), drawn by the PDF toolkit and saved in place.
#pragma once

#include <string>

namespace autotallix {

struct ComponentState;
class PdfToolkit;

/// Stamps every page of the PDF at `pdfPath` and replaces the file with the stamped one (a
/// complete new file renamed into place). An empty `stampText` means "Auto Tallix". Errors
/// pass to the caller.
void fnStampPdf(ComponentState& state, const std::string& pdfPath, const std::string& stampText);

/// The text with its characters (UTF-8 code points) in reverse order when its first character
/// is not 7-bit ASCII; otherwise the text unchanged.
std::string fnReverseIfNonAscii(const std::string& text);

/// The stamp's header settings on `toolkit`: font, background, rotation and `headerLine` at
/// its position. The stamp of a finished file and the conversion that stamps in its own pass
/// both set them here.
void setStampHeader(PdfToolkit& toolkit, const std::string& headerLine);

/// The header line of the stamp, with "%p" where the page number goes.
std::string stampHeaderLine(ComponentState& state, const std::string& pdfPath, const std::string& stampText,
                            int pageCount);

}  // namespace autotallix
