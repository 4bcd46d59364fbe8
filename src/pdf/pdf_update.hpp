// Changing an existing PDF by appending to it.
//
// `PdfUpdate` opens a PDF for a change that adds objects (fonts, content streams) and alters a
// few (page dictionaries). `finish` gives back the change as an incremental update: the file's
// own bytes stay as they are, followed by the new and the changed objects and a cross-reference
// section of the kind the file ends in (a table with a trailer, or a cross-reference stream),
// pointing back to the old one. Page images are neither read nor rewritten, and a signature
// over the old bytes stays valid. `saveUpdatedPdf` appends the update to the file itself
// (core/file_append.hpp: undone when it cannot be finished).
//
// A file that an update cannot safely extend (encrypted, or repaired on reading) is written out
// whole instead, its streams kept as they are (an encrypted file keeps its encryption), unless
// it holds a signature, which a rewrite would break: then it is refused and left as it is. A
// file whose owner's permissions forbid changes, a file the user may not write (mode 0444),
// anything but a regular file (a FIFO, a device, a folder: refused without being waited on),
// and a PDF without pages are refused when opened, before any work is done.
// The header stamp and the text layer both change PDFs this way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "core/file_append.hpp"

class QPDF;

namespace autotallix {

/// The changed PDF: the bytes of `basePath` (when not empty), as `base` describes them,
/// followed by `bytes`.
struct UpdatedPdf {
  std::string basePath;
  FileIdentity base;
  std::string bytes;
};

class PdfUpdate {
 public:
  /// Opens the PDF, after undoing an append to it that a crash left unfinished. Raises a
  /// RuntimeError: a file error (70 when it may not be written, 75 when it is no regular file),
  /// or err::PdfError when it cannot be read, has no pages, or may not be changed.
  explicit PdfUpdate(const std::string& pdfPath);
  ~PdfUpdate();
  PdfUpdate(const PdfUpdate&) = delete;
  PdfUpdate& operator=(const PdfUpdate&) = delete;

  const std::string& path() const noexcept;
  /// The file's document, to read and to change its own objects; new objects are made in
  /// `newObjects` instead.
  QPDF& pdf() noexcept;
  /// Where new objects (fonts, content streams) are made: for a file that is appended to, a
  /// document of their own, so that making them does not have qpdf read every object of the
  /// file (the file's objects may refer to them; `finish` numbers them after the file's own);
  /// for a file written out whole, the file's document.
  QPDF& newObjects() noexcept;
  /// The pages, in order.
  std::vector<QPDFObjectHandle>& pages() noexcept;

  /// Marks an object of the file (a page whose dictionary was changed) to be written again.
  /// The new objects it refers to are written with it without being marked.
  void changed(const QPDFObjectHandle& object);

  /// The update (nothing appended when nothing changed). Raises a RuntimeError (err::PdfError).
  UpdatedPdf finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Writes the changed PDF to `path`: appended to the file when `path` is its base file, else
/// under a temporary name renamed into place. Raises a RuntimeError (a file error, also when
/// the base file changed meanwhile).
void saveUpdatedPdf(const UpdatedPdf& pdf, const std::string& path);

}  // namespace autotallix
