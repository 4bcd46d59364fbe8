#include "pdf/pdf_update.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "core/crash_point.hpp"
#include "core/error.hpp"
#include "core/file_names.hpp"
#include "core/safe_file.hpp"
#include "pdf/file_input.hpp"
#include "pdf/flate.hpp"
#include "pdf/pdf_syntax.hpp"
#include "pdf/replacement_file.hpp"

namespace autotallix {

namespace {

// The kind of cross-reference section the file's last "startxref" points at.
enum class XrefKind { Unknown, Table, Stream };

struct XrefTail {
  std::uint64_t offset = 0;
  XrefKind kind = XrefKind::Unknown;
};

std::string readAt(int fd, std::uint64_t offset, std::size_t length) {
  std::string data(length, '\0');
  const ssize_t got = ::pread(fd, data.data(), length, static_cast<off_t>(offset));
  data.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return data;
}

XrefTail readXrefTail(int fd, std::uint64_t size) {
  XrefTail result;
  const std::uint64_t tail = std::min<std::uint64_t>(size, 2048);
  const std::string end = readAt(fd, size - tail, tail);
  const auto at = end.rfind("startxref");
  if (at == std::string::npos) return result;
  result.offset = std::strtoull(end.c_str() + at + 9, nullptr, 10);
  if (result.offset >= size) return result;
  const std::string head = readAt(fd, result.offset, 32);
  if (head.compare(0, 4, "xref") == 0) {
    result.kind = XrefKind::Table;
    return result;
  }
  // "<number> <generation> obj": a cross-reference stream (qpdf read it as one).
  std::size_t i = 0;
  for (int field = 0; field < 2; ++field) {
    const std::size_t start = i;
    while (i < head.size() && std::isdigit(static_cast<unsigned char>(head[i]))) ++i;
    if (i == start) return result;
    while (i < head.size() && std::isspace(static_cast<unsigned char>(head[i]))) ++i;
  }
  if (head.compare(i, 3, "obj") == 0) result.kind = XrefKind::Stream;
  return result;
}

// Whether the document holds a signature field or a signature that certifies it.
bool holdsSignature(QPDF& pdf) {
  QPDFObjectHandle root = pdf.getRoot();
  if (root.getKey("/Perms").isDictionary()) return true;
  QPDFObjectHandle form = root.getKey("/AcroForm");
  if (!form.isDictionary()) return false;
  if (form.getKey("/SigFlags").isInteger() && form.getKey("/SigFlags").getIntValue() != 0) return true;
  std::vector<QPDFObjectHandle> waiting;
  if (form.getKey("/Fields").isArray()) waiting = form.getKey("/Fields").getArrayAsVector();
  std::set<QPDFObjGen> seen;
  while (!waiting.empty()) {
    QPDFObjectHandle field = waiting.back();
    waiting.pop_back();
    if (!field.isDictionary() || (field.isIndirect() && !seen.insert(field.getObjGen()).second)) continue;
    if (field.getKey("/FT").isNameAndEquals("/Sig")) return true;
    if (field.getKey("/Kids").isArray()) {
      for (const QPDFObjectHandle& kid : field.getKey("/Kids").getArrayAsVector()) waiting.push_back(kid);
    }
  }
  return false;
}

// The entries of a cross-reference stream: type 1 (in use, at an offset), big-endian.
std::string xrefStreamEntries(const std::map<int, std::pair<int, std::uint64_t>>& offsets, int offsetBytes) {
  std::string data;
  for (const auto& [id, entry] : offsets) {
    data += '\1';
    for (int b = offsetBytes - 1; b >= 0; --b) data += static_cast<char>((entry.second >> (8 * b)) & 0xFF);
    data += static_cast<char>((entry.first >> 8) & 0xFF);
    data += static_cast<char>(entry.first & 0xFF);
  }
  return data;
}

// The /Index of a cross-reference section: runs of consecutive object numbers.
std::vector<std::pair<int, int>> numberRuns(const std::map<int, std::pair<int, std::uint64_t>>& offsets) {
  std::vector<std::pair<int, int>> runs;
  for (const auto& [id, entry] : offsets) {
    if (!runs.empty() && runs.back().first + runs.back().second == id) {
      ++runs.back().second;
    } else {
      runs.emplace_back(id, 1);
    }
  }
  return runs;
}

// Closes a descriptor unless it was handed on.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

struct PdfUpdate::Impl {
  ~Impl() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;  // the file `pdf` reads
  std::string path;
  FileIdentity identity;
  XrefTail tail;
  QPDF pdf;
  QPDF newObjects;
  std::vector<QPDFObjectHandle> pages;
  int highestFileObject = 0;
  bool appendableAtOpening = false;
  std::vector<QPDFObjectHandle> changed;

  bool appendable() { return tail.kind != XrefKind::Unknown && !pdf.isEncrypted() && !pdf.anyWarnings(); }
  // Refuses a change that the file's owner forbids or that would break a signature.
  void checkChangeable() {
    if (pdf.isEncrypted() && !pdf.allowModifyOther()) {
      throw RuntimeError(err::PdfError, "The PDF \"" + path +
                                            "\" is protected against changes by its owner's permissions; it is left "
                                            "as it is");
    }
    if (!appendable() && holdsSignature(pdf)) {
      throw RuntimeError(err::PdfError, "The PDF \"" + path + "\" holds a signature, and it " +
                                            (pdf.isEncrypted() ? "is encrypted" : "needed repair on reading") +
                                            ", so it can only be rewritten, which would break the signature; it is "
                                            "left as it is");
    }
  }
};

PdfUpdate::PdfUpdate(const std::string& pdfPath) : impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  impl.path = pdfPath;
  // What a crash left half-appended to the file goes before the file is read.
  sweepStaleTemporaries(folderOf(followLinks(pdfPath)));
  // Opened without waiting: a FIFO at the name would block an open for reading until a writer
  // came.
  Descriptor file{::open(pdfPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (file.fd < 0) throw fileError(errno, "Unable to open", pdfPath);
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) throw fileError(errno, "Unable to open", pdfPath);
  if (!S_ISREG(info.st_mode)) {
    throw RuntimeError(err::PathFileAccessError, "Unable to open \"" + pdfPath + "\": not a regular file");
  }
  requireWritable(file.fd, pdfPath);
  ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
  impl.identity = identityOf(file.fd, pdfPath);
  impl.tail = readXrefTail(file.fd, impl.identity.size);
  try {
    impl.newObjects.emptyPDF();
    impl.pdf.setSuppressWarnings(true);
    // Read through a window: memory does not grow with the images.
    impl.fd = file.fd;
    file.fd = -1;
    impl.pdf.processInputSource(
        std::make_shared<FileInput>(impl.fd, static_cast<qpdf_offset_t>(impl.identity.size), pdfPath));
    for (const auto& [id, entry] : impl.pdf.getXRefTable()) {
      impl.highestFileObject = std::max(impl.highestFileObject, id.getObj());
    }
    impl.pages = impl.pdf.getAllPages();
  } catch (const RuntimeError&) {
    throw;
  } catch (const std::exception& error) {
    throw RuntimeError(err::PdfError, "Unable to read the PDF \"" + pdfPath + "\": " + error.what());
  }
  if (impl.pages.empty()) throw RuntimeError(err::PdfError, "The PDF \"" + pdfPath + "\" has no pages");
  impl.checkChangeable();
  impl.appendableAtOpening = impl.appendable();
}

PdfUpdate::~PdfUpdate() = default;

const std::string& PdfUpdate::path() const noexcept { return impl_->path; }
QPDF& PdfUpdate::pdf() noexcept { return impl_->pdf; }
QPDF& PdfUpdate::newObjects() noexcept {
  // A file written out whole gets its new objects where qpdf's writer finds them.
  return impl_->appendableAtOpening ? impl_->newObjects : impl_->pdf;
}
std::vector<QPDFObjectHandle>& PdfUpdate::pages() noexcept { return impl_->pages; }

void PdfUpdate::changed(const QPDFObjectHandle& object) { impl_->changed.push_back(object); }

UpdatedPdf PdfUpdate::finish() {
  Impl& impl = *impl_;
  UpdatedPdf out;
  try {
    // Reading the pages may have needed repairs the opening did not.
    impl.checkChangeable();
    if (!impl.appendable()) {
      QPDFWriter writer(impl.pdf);
      writer.setOutputMemory();
      // The images stay as they are: only streams without a filter are compressed.
      writer.setDecodeLevel(qpdf_dl_none);
      writer.write();
      const std::unique_ptr<Buffer> buffer(writer.getBuffer());
      out.bytes.assign(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
      return out;
    }
    out.basePath = impl.path;
    out.base = impl.identity;
    if (impl.changed.empty()) return out;

    QPDFObjectHandle trailer = impl.pdf.getTrailer();
    const long long oldSize = trailer.getKey("/Size").isInteger() ? trailer.getKey("/Size").getIntValue() : 0;
    int nextNumber = static_cast<int>(std::max<long long>(oldSize, impl.highestFileObject + 1));
    std::map<QPDFObjGen, int> newNumbers;  // new object -> its number in the file
    std::vector<QPDFObjectHandle> waiting = impl.changed;
    const auto referenceTo = [&](QPDFObjectHandle object) {
      if (object.getOwningQPDF() == &impl.pdf) return object.unparse();
      const auto [at, added] = newNumbers.emplace(object.getObjGen(), 0);
      if (added) {
        at->second = nextNumber++;
        waiting.push_back(object);
      }
      return std::to_string(at->second) + " 0 R";
    };

    const std::uint64_t baseSize = impl.identity.size;
    std::string& bytes = out.bytes;
    bytes = "\n";
    std::map<int, std::pair<int, std::uint64_t>> offsets;  // object -> generation, offset
    for (std::size_t next = 0; next < waiting.size(); ++next) {
      QPDFObjectHandle object = waiting[next];
      const bool own = object.getOwningQPDF() == &impl.pdf;
      const int number = own ? object.getObjectID() : newNumbers.at(object.getObjGen());
      const int generation = own ? object.getGeneration() : 0;
      if (!offsets.emplace(number, std::make_pair(generation, baseSize + bytes.size())).second) continue;
      bytes += std::to_string(number) + " " + std::to_string(generation) + " obj\n";
      if (object.isStream()) {
        const std::shared_ptr<Buffer> data = object.getRawStreamData();
        QPDFObjectHandle dict = object.getDict().shallowCopy();
        dict.replaceKey("/Length", QPDFObjectHandle::newInteger(static_cast<long long>(data->getSize())));
        bytes += pdfSyntax(dict, referenceTo) + "\nstream\n";
        bytes.append(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        bytes += "\nendstream\nendobj\n";
      } else {
        bytes += pdfSyntax(object, referenceTo) + "\nendobj\n";
      }
    }
    const long long size = nextNumber;
    std::string keys = " /Root " + trailer.getKey("/Root").unparse();
    if (trailer.hasKey("/Info")) keys += " /Info " + trailer.getKey("/Info").unparse();
    if (trailer.hasKey("/ID")) keys += " /ID " + trailer.getKey("/ID").unparse();
    keys += " /Prev " + std::to_string(impl.tail.offset);
    const std::uint64_t xref = baseSize + bytes.size();
    if (impl.tail.kind == XrefKind::Table) {
      bytes += "xref\n";
      char entry[32];
      auto it = offsets.begin();
      for (const auto& [first, count] : numberRuns(offsets)) {
        bytes += std::to_string(first) + " " + std::to_string(count) + "\n";
        for (int n = 0; n < count; ++n, ++it) {
          std::snprintf(entry, sizeof entry, "%010llu %05d n \n", static_cast<unsigned long long>(it->second.second),
                        it->second.first);
          bytes += entry;
        }
      }
      bytes += "trailer\n<< /Size " + std::to_string(size) + keys + " >>\n";
    } else {
      // The file ends in a cross-reference stream: so does its update, one object more.
      const int self = static_cast<int>(size);
      offsets[self] = {0, xref};
      int offsetBytes = 1;
      while (offsetBytes < 8 && (xref >> (8 * offsetBytes)) != 0) ++offsetBytes;
      std::string index;
      for (const auto& [first, count] : numberRuns(offsets)) {
        index += (index.empty() ? "" : " ") + std::to_string(first) + " " + std::to_string(count);
      }
      const std::string data = flateEncode(xrefStreamEntries(offsets, offsetBytes));
      bytes += std::to_string(self) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(self + 1) + keys +
               " /Index [" + index + "] /W [1 " + std::to_string(offsetBytes) +
               " 2] /Filter /FlateDecode /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
               "\nendstream\nendobj\n";
    }
    bytes += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
  } catch (const RuntimeError&) {
    throw;
  } catch (const std::exception& error) {
    throw RuntimeError(err::PdfError, "Unable to update \"" + impl.path + "\": " + error.what());
  }
  return out;
}

namespace {

// Whether `path` names the file `base` describes.
bool isFile(const std::string& path, const FileIdentity& base) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && info.st_dev == base.device && info.st_ino == base.inode;
}

}  // namespace

void saveUpdatedPdf(const UpdatedPdf& pdf, const std::string& path) {
  if (!pdf.basePath.empty() && isFile(path, pdf.base)) {
    if (pdf.bytes.empty()) return;
    FileAppend append(path, pdf.base, pdf.bytes);
    append.write();
    crashPoint("update.written");
    append.commit();
    return;
  }
  // Over an existing file the updated one keeps its rights and a link keeps pointing at it.
  struct stat existing {};
  const bool exists = ::lstat(path.c_str(), &existing) == 0;
  if (exists) {
    Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (file.fd < 0) throw fileError(errno, "Unable to open", path);
    requireWritable(file.fd, path);
  }
  const std::unique_ptr<ReplacementFile> replacement =
      exists ? ReplacementFile::inPlace(path) : std::make_unique<ReplacementFile>(path);
  ReplacementFile& output = *replacement;
  if (!pdf.basePath.empty()) {
    Descriptor base{::open(pdf.basePath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (base.fd < 0) throw fileError(errno, "Unable to open", pdf.basePath);
    if (!(identityOf(base.fd, pdf.basePath) == pdf.base)) {
      throw RuntimeError(err::PathFileAccessError, "\"" + pdf.basePath + "\" changed while it was being updated");
    }
    output.appendFileContent(pdf.basePath);
  }
  output.write(pdf.bytes);
  sweepStaleTemporaries(folderOf(output.target()));
  crashPoint("update.written");
  output.commit();
}

}  // namespace autotallix
