// convert and stamp. Placeholder until the PDF toolkit lands.
#include "cli.hpp"
#include "core/error.hpp"

namespace autotallix::cli {

int convert(const Args&) { return reportError(err::PdfError, "No PDF toolkit is built in yet"); }
int stamp(const Args&) { return reportError(err::PdfError, "No PDF toolkit is built in yet"); }

}  // namespace autotallix::cli
