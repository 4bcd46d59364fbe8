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
//
// Opened for its pages one by one (`walkPages`), an update reads the file through an index of
// its own (pdf/object_index.hpp) instead of qpdf's, reads each page's objects as the page is
// visited, writes the page's change and lets go of them after it, so that memory stays the same
// however many pages the file has; what it writes waits in a temporary file
// (core/byte_spool.hpp), and what it keeps of each object is where it stands in the file (8
// bytes), and of each object it writes, its number and offset (16 bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "core/byte_spool.hpp"
#include "core/file_append.hpp"
#include "core/private_api.hpp"

class QPDF;

namespace autotallix {

/// The changed PDF: the bytes of `basePath` (when not empty), as `base` describes them,
/// followed by `bytes` (none when nothing changed).
struct UpdatedPdf {
  std::string basePath;
  FileIdentity base;
  std::unique_ptr<ByteSpool> bytes;
};

class AUTOTALLIX_PRIVATE_API PdfUpdate {
 public:
  /// Opens the PDF, after undoing an append to it that a crash left unfinished. Raises a
  /// RuntimeError: a file error (70 when it may not be written, 75 when it is no regular file),
  /// or err::PdfError when it cannot be read, has no pages, or may not be changed.
  explicit PdfUpdate(const std::string& pdfPath);
  /// Opens the PDF as above for a walk of its pages (`walkPages`) where the file can be
  /// appended to, its cross-reference sections read as they stand and its page tree counts its
  /// pages; otherwise as above, its pages read at once.
  struct OneByOne {};
  PdfUpdate(const std::string& pdfPath, OneByOne);
  ~PdfUpdate();
  PdfUpdate(const PdfUpdate&) = delete;
  PdfUpdate& operator=(const PdfUpdate&) = delete;

  const std::string& path() const noexcept;
  /// Where new objects (fonts, content streams) are made: for a file that is appended to, a
  /// document of their own, so that making them does not have qpdf read every object of the
  /// file (the file's objects may refer to them; `finish` numbers them after the file's own);
  /// for a file written out whole, the file's document.
  QPDF& newObjects() noexcept;
  /// The pages, in order (all read at once).
  std::vector<QPDFObjectHandle>& pages();

  /// Whether the pages can be walked one by one: then `pageCount` is what the page tree counts,
  /// which the walk checks.
  bool walkable() const noexcept;
  /// How many pages the file has (or, when walkable, says it has).
  std::size_t pageCount();
  /// Visits the pages in order (walkable files only): `visit` changes the page (marking it
  /// `changed`), which is written as soon as it returns; then the page's objects and those made
  /// in `pageObjects` are let go of. A page is visited with what it inherits from the nodes
  /// above it, its resources, their fonts and its content streams read; what else it refers to
  /// is not read (it reads as a null). Returns false when the file's page tree is not one the
  /// walk can take (a node met twice, a kid that is no page, pages other than it counts, an
  /// object that is not as the file's sections say or that a reader would have to repair): then
  /// this update may not be finished; the file is to be opened again with its pages read at
  /// once. Raises what `visit` raises.
  bool walkPages(const std::function<void(std::size_t index, QPDFObjectHandle page)>& visit);
  /// Where the page being visited makes the new objects that no other page refers to: in a
  /// walk, the page's own document, let go of with it; otherwise `newObjects`.
  QPDF& pageObjects() noexcept;

  /// Marks an object of the file (a page whose dictionary was changed) to be written again.
  /// The new objects it refers to are written with it without being marked.
  void changed(const QPDFObjectHandle& object);

  /// The update (nothing appended when nothing changed). Raises a RuntimeError (err::PdfError).
  UpdatedPdf finish();

 private:
  PdfUpdate(const std::string& pdfPath, bool oneByOne);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Writes the changed PDF to `path`: appended to the file when `path` is its base file, else
/// under a temporary name renamed into place. Raises a RuntimeError (a file error, also when
/// the base file changed meanwhile).
void saveUpdatedPdf(const UpdatedPdf& pdf, const std::string& path);
/// Writes the changed PDF to `path` under a temporary name and renames it into place. Raises a
/// RuntimeError (a file error, or err::PdfError when the base file changed meanwhile).
AUTOTALLIX_PRIVATE_API void saveUpdatedPdf(const UpdatedPdf& pdf, const std::string& path);

}  // namespace autotallix
