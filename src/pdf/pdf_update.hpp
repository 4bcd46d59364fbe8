// Changing an existing PDF by appending to it.
//
// `PdfUpdate` opens a PDF for a change that adds objects (fonts, content streams) and alters a
// few (page dictionaries). `finish` gives back the change as an incremental update: the file's
// own bytes stay as they are, followed by the new and the changed objects, a cross-reference
// section for them and a trailer pointing back to the old one, so page images are neither read
// nor rewritten. A file that an update cannot safely extend (encrypted, repaired on reading, or
// with a cross-reference stream) is written out whole instead, its streams kept as they are.
// The header stamp and the text layer both change PDFs this way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "core/private_api.hpp"

class QPDF;

namespace autotallix {

/// The changed PDF: the bytes of `basePath` (when not empty) followed by `bytes`.
struct UpdatedPdf {
  std::string basePath;
  std::uint64_t baseSize = 0;
  std::string bytes;
};

class AUTOTALLIX_PRIVATE_API PdfUpdate {
 public:
  /// Opens the PDF. Raises a RuntimeError (err::PdfError) when it cannot be read.
  explicit PdfUpdate(const std::string& pdfPath);
  ~PdfUpdate();
  PdfUpdate(const PdfUpdate&) = delete;
  PdfUpdate& operator=(const PdfUpdate&) = delete;

  const std::string& path() const noexcept;
  QPDF& pdf() noexcept;
  /// The pages, in order.
  std::vector<QPDFObjectHandle>& pages() noexcept;

  /// Marks an object of the file (a page whose dictionary was changed) to be written again.
  /// Objects made after opening are found by `finish` without being marked.
  void changed(const QPDFObjectHandle& object);

  /// The update (nothing appended when nothing changed). Raises a RuntimeError (err::PdfError).
  UpdatedPdf finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Writes the changed PDF to `path` under a temporary name and renames it into place. Raises a
/// RuntimeError (a file error, or err::PdfError when the base file changed meanwhile).
AUTOTALLIX_PRIVATE_API void saveUpdatedPdf(const UpdatedPdf& pdf, const std::string& path);

}  // namespace autotallix
