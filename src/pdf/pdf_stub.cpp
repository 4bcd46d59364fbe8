// Placeholder until the PDF conversion lands.
#include "pdf/pdf_conversion.hpp"

namespace autotallix {
std::string fnConvertToPdf(ComponentState&, const std::string&) { return {}; }
std::string fnPdfFileName(const std::string& basePdfPath) { return basePdfPath; }
void fnDeleteFile(const std::string&) {}
}  // namespace autotallix
