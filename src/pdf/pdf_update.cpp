#include "pdf/pdf_update.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include "core/crash_point.hpp"
#include "core/error.hpp"
#include "core/file_names.hpp"
#include "core/safe_file.hpp"
#include "pdf/replacement_file.hpp"

namespace autotallix {

namespace {

// The offset after the file's last "startxref" and whether a classic cross-reference table
// stands there.
struct XrefTail {
  std::uint64_t offset = 0;
  bool classic = false;
};

XrefTail readXrefTail(const std::string& path, std::uint64_t size) {
  std::ifstream in(path, std::ios::binary);
  const std::uint64_t tail = std::min<std::uint64_t>(size, 2048);
  std::string end(tail, '\0');
  in.seekg(static_cast<std::streamoff>(size - tail));
  in.read(end.data(), static_cast<std::streamsize>(tail));
  XrefTail result;
  const auto at = end.rfind("startxref");
  if (at == std::string::npos) return result;
  result.offset = std::strtoull(end.c_str() + at + 9, nullptr, 10);
  if (result.offset + 4 > size) return result;
  char word[4] = {0};
  in.clear();
  in.seekg(static_cast<std::streamoff>(result.offset));
  in.read(word, 4);
  result.classic = std::string(word, 4) == "xref";
  return result;
}

// The input file mapped into memory: qpdf reads objects from it without a seek per object.
struct MappedFile {
  void* data = MAP_FAILED;
  std::size_t size = 0;
  MappedFile(const std::string& path, std::size_t length) : size(length) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw fileError(errno, "Unable to open", path);
    data = length ? ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    const int error = errno;
    ::close(fd);
    if (data == MAP_FAILED) throw fileError(length ? error : EINVAL, "Unable to read", path);
  }
  ~MappedFile() {
    if (data != MAP_FAILED) ::munmap(data, size);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
};

}  // namespace

struct PdfUpdate::Impl {
  std::unique_ptr<MappedFile> mapped;  // outlives `pdf`, which reads from it
  std::string path;
  std::uint64_t size = 0;
  QPDF pdf;
  std::vector<QPDFObjectHandle> pages;
  std::set<QPDFObjGen> fileObjects;  // the objects the file itself holds
  std::vector<QPDFObjectHandle> changed;
};

PdfUpdate::PdfUpdate(const std::string& pdfPath) : impl_(std::make_unique<Impl>()) {
  impl_->path = pdfPath;
  struct stat info {};
  if (::stat(pdfPath.c_str(), &info) != 0) throw fileError(errno, "Unable to open", pdfPath);
  impl_->size = static_cast<std::uint64_t>(info.st_size);
  try {
    impl_->pdf.setSuppressWarnings(true);
    impl_->mapped = std::make_unique<MappedFile>(pdfPath, impl_->size);
    impl_->pdf.processMemoryFile(pdfPath.c_str(), static_cast<const char*>(impl_->mapped->data), impl_->size);
    for (const auto& [id, entry] : impl_->pdf.getXRefTable()) impl_->fileObjects.insert(id);
    impl_->pages = impl_->pdf.getAllPages();
  } catch (const std::exception& error) {
    throw RuntimeError(err::PdfError, "Unable to read the PDF \"" + pdfPath + "\": " + error.what());
  }
}

PdfUpdate::~PdfUpdate() = default;

const std::string& PdfUpdate::path() const noexcept { return impl_->path; }
QPDF& PdfUpdate::pdf() noexcept { return impl_->pdf; }
std::vector<QPDFObjectHandle>& PdfUpdate::pages() noexcept { return impl_->pages; }

void PdfUpdate::changed(const QPDFObjectHandle& object) { impl_->changed.push_back(object); }

UpdatedPdf PdfUpdate::finish() {
  Impl& impl = *impl_;
  UpdatedPdf out;
  try {
    const XrefTail tail = readXrefTail(impl.path, impl.size);
    const bool incremental = tail.classic && !impl.pdf.isEncrypted() && !impl.pdf.anyWarnings();
    if (!incremental) {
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
    out.baseSize = impl.size;
    std::vector<QPDFObjectHandle> written = impl.changed;
    for (QPDFObjectHandle& object : impl.pdf.getAllObjects()) {
      if (!impl.fileObjects.count(object.getObjGen())) written.push_back(object);
    }
    if (written.empty()) return out;

    std::string& bytes = out.bytes;
    bytes = "\n";
    std::map<int, std::pair<int, std::uint64_t>> offsets;  // object -> generation, offset
    for (QPDFObjectHandle& object : written) {
      if (offsets.count(object.getObjectID())) continue;
      offsets[object.getObjectID()] = {object.getGeneration(), out.baseSize + bytes.size()};
      bytes += std::to_string(object.getObjectID()) + " " + std::to_string(object.getGeneration()) + " obj\n";
      if (object.isStream()) {
        const std::shared_ptr<Buffer> data = object.getRawStreamData();
        QPDFObjectHandle dict = object.getDict().shallowCopy();
        dict.replaceKey("/Length", QPDFObjectHandle::newInteger(static_cast<long long>(data->getSize())));
        bytes += dict.unparse() + "\nstream\n";
        bytes.append(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        bytes += "\nendstream\nendobj\n";
      } else {
        bytes += object.unparseResolved() + "\nendobj\n";
      }
    }
    const std::uint64_t xref = out.baseSize + bytes.size();
    bytes += "xref\n";
    for (auto it = offsets.begin(); it != offsets.end();) {
      auto end = it;
      int count = 0;
      while (end != offsets.end() && end->first == it->first + count) {
        ++end;
        ++count;
      }
      bytes += std::to_string(it->first) + " " + std::to_string(count) + "\n";
      char entry[32];
      for (; it != end; ++it) {
        std::snprintf(entry, sizeof entry, "%010llu %05d n \n", static_cast<unsigned long long>(it->second.second),
                      it->second.first);
        bytes += entry;
      }
    }
    QPDFObjectHandle trailer = impl.pdf.getTrailer();
    long long size = trailer.getKey("/Size").isInteger() ? trailer.getKey("/Size").getIntValue() : 0;
    size = std::max<long long>(size, offsets.rbegin()->first + 1);
    bytes += "trailer\n<< /Size " + std::to_string(size) + " /Root " + trailer.getKey("/Root").unparse();
    if (trailer.hasKey("/Info")) bytes += " /Info " + trailer.getKey("/Info").unparse();
    if (trailer.hasKey("/ID")) bytes += " /ID " + trailer.getKey("/ID").unparse();
    bytes += " /Prev " + std::to_string(tail.offset) + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  } catch (const RuntimeError&) {
    throw;
  } catch (const std::exception& error) {
    throw RuntimeError(err::PdfError, "Unable to update \"" + impl.path + "\": " + error.what());
  }
  return out;
}

void saveUpdatedPdf(const UpdatedPdf& pdf, const std::string& path) {
  // Over an existing file the updated one keeps its rights and a link keeps pointing at it.
  struct stat existing {};
  const std::unique_ptr<ReplacementFile> replacement =
      ::lstat(path.c_str(), &existing) == 0 ? ReplacementFile::inPlace(path) : std::make_unique<ReplacementFile>(path);
  ReplacementFile& output = *replacement;
  if (!pdf.basePath.empty()) {
    struct stat info {};
    if (::stat(pdf.basePath.c_str(), &info) != 0) throw fileError(errno, "Unable to open", pdf.basePath);
    if (static_cast<std::uint64_t>(info.st_size) != pdf.baseSize) {
      throw RuntimeError(err::PdfError, "The PDF \"" + pdf.basePath + "\" changed while it was being updated");
    }
    output.appendFileContent(pdf.basePath);
  }
  output.write(pdf.bytes);
  sweepStaleTemporaries(folderOf(output.target()));
  crashPoint("update.written");
  output.commit();
}

}  // namespace autotallix
