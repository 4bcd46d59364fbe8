// The PDF editing module's toolkit: the conversion with the header drawn in its pass, and the
// stamp of a finished PDF (the operations of pdf_toolkit.hpp that need qpdf and the fonts).
#pragma once

#include <memory>

#include "pdf/pdf_toolkit.hpp"

namespace autotallix {

class FontCatalog;

/// The toolkit, finding the header's font through `fonts` (not null). Its stamp operations
/// raise a RuntimeError (err::PdfError, or a file error) where a step fails.
std::unique_ptr<PdfToolkit> makeStampingPdfToolkit(std::shared_ptr<FontCatalog> fonts);

}  // namespace autotallix
