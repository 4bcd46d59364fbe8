// A PDF's objects read one at a time, without qpdf's table of the whole file.
//
// qpdf, opening a file, keeps an entry for every object of its cross-reference sections, and
// one for every object it has read until it is closed: some 1.4 KB a page for a file that is
// walked page by page. `ObjectIndex` reads the cross-reference sections itself (tables,
// streams, a table with a stream beside it, the earlier sections that /Prev points at) and
// keeps 8 bytes of each object: its offset, or the object stream that holds it and its place
// there. `FileObjects` reads the objects a caller asks for into a qpdf document of their own,
// under their own numbers, so that qpdf's reading of pages, boxes and content streams works on
// them; the document goes with the `FileObjects`, and all it read with it.
//
// Whatever a reader would have to repair (a section that does not parse, an object that is not
// where the section says, a stream of another length than it states) raises an error: such a
// file is left to qpdf, which repairs it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <qpdf/InputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>

#include "core/private_api.hpp"

namespace autotallix {

class AUTOTALLIX_PRIVATE_API ObjectIndex {
 public:
  /// Reads the cross-reference sections of `file`, the newest at `startxref`. Raises a
  /// std::runtime_error when one cannot be read as it stands.
  ObjectIndex(std::shared_ptr<InputSource> file, std::uint64_t startxref);
  ~ObjectIndex();
  ObjectIndex(const ObjectIndex&) = delete;
  ObjectIndex& operator=(const ObjectIndex&) = delete;

  /// The newest trailer (a cross-reference stream's dictionary), its references not followed.
  QPDFObjectHandle trailer() const { return trailer_; }
  /// The highest number of an object in use (0 when there is none).
  int highestObject() const noexcept { return highest_; }

  /// Reads object `id` into `into` under its own number and gives it back. A stream comes with
  /// its data and with what its /Length, /Filter and /DecodeParms refer to. Raises a
  /// std::runtime_error, also when the file's sections name no such object.
  QPDFObjectHandle read(QPDF& into, QPDFObjGen id);
  /// Reads object `id`, a dictionary, as `read` does, but an array of references that it holds
  /// as /Kids into `kids` instead: a page tree node costs 8 bytes a kid, not an object of
  /// qpdf's for each. `kids` stays empty (and /Kids in the dictionary) when /Kids is no such
  /// array. Raises a std::runtime_error, also for a kid that is no reference.
  QPDFObjectHandle readNode(QPDF& into, QPDFObjGen id, std::optional<std::vector<QPDFObjGen>>& kids);

 private:
  struct Raw;
  // The object at `offset`, parsed into `into`; a stream's data read (its length followed
  // through `into` when it is a reference, unless `directLength`).
  Raw readAt(QPDF& into, std::uint64_t offset, int depth, bool directLength = false);
  QPDFObjectHandle readObject(QPDF& into, QPDFObjGen id, int depth);
  // Reads "N G obj" at `offset`, what it names.
  QPDFObjGen readHeader(QPDFTokenizer& tokenizer, std::uint64_t offset);
  // Whether the object at `offset` names /Kids before its first "endobj" (or may: a long one).
  bool namesKids(std::uint64_t offset);
  // The text of object `id` of an object stream.
  std::string compressedText(QPDFObjGen id, std::uint64_t entry, int depth);
  void readSections(std::uint64_t startxref);
  std::uint64_t readTable(std::uint64_t offset);
  std::uint64_t readStreamSection(std::uint64_t offset, bool newest);
  void enter(std::uint64_t number, std::uint64_t entry);
  std::string decoded(QPDF& into, Raw& stream);
  void openObjectStream(int number, int depth);

  std::shared_ptr<InputSource> file_;
  std::uint64_t size_ = 0;
  QPDF trailerDocument_;  // where the trailer's values are parsed
  QPDFObjectHandle trailer_;
  std::vector<std::uint64_t> entries_;  // by object number, as `enter` packs them
  int highest_ = 0;
  // The object stream read last: its number, its decoded data and where each object starts.
  int streamNumber_ = 0;
  std::string streamData_;
  std::vector<std::pair<int, std::size_t>> streamObjects_;
};

/// A qpdf document of objects made or read one by one, not a file's.
AUTOTALLIX_PRIVATE_API std::unique_ptr<QPDF> newDocument();

/// Objects of a file read into a qpdf document of their own, each once; a reference to one
/// that was not read stays a reference (it is written as it stands, and reads as a null).
class AUTOTALLIX_PRIVATE_API FileObjects {
 public:
  explicit FileObjects(ObjectIndex& index);

  QPDF& document() noexcept { return *document_; }
  /// Object `id`, read when it is not yet.
  QPDFObjectHandle get(QPDFObjGen id);
  /// Object `id` read as `ObjectIndex::readNode` reads it (a second time if it was read).
  QPDFObjectHandle getNode(QPDFObjGen id, std::optional<std::vector<QPDFObjGen>>& kids);
  /// `value` itself, or the object it refers to, read.
  QPDFObjectHandle resolved(QPDFObjectHandle value);
  /// Puts `value` (direct) in the document as object `id`, in place of the file's.
  void put(QPDFObjGen id, QPDFObjectHandle value);

 private:
  ObjectIndex& index_;
  std::unique_ptr<QPDF> document_;
  std::set<QPDFObjGen> read_;
};

}  // namespace autotallix
