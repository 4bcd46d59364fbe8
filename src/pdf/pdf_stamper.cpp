#include "pdf/pdf_stamper.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>

#include "core/crash_point.hpp"
#include "core/error.hpp"
#include "core/file_names.hpp"
#include "core/safe_file.hpp"
#include "pdf/header_font.hpp"
#include "pdf/pdf_number.hpp"
#include "pdf/replacement_file.hpp"

namespace autotallix {

namespace {

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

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

}  // namespace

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

struct PdfStamper::Impl {
  std::unique_ptr<MappedFile> mapped;  // outlives `pdf`, which reads from it
  std::string path;
  std::uint64_t size = 0;
  QPDF pdf;
  std::vector<QPDFObjectHandle> pages;
  std::vector<QPDFObjectHandle> added;  // new indirect objects, in creation order
  bool stamped = false;

  QPDFObjectHandle stream(const std::string& data) {
    QPDFObjectHandle s = pdf.newStream(data);
    added.push_back(s);
    return s;
  }
};

PdfStamper::PdfStamper(const std::string& pdfPath) : impl_(std::make_unique<Impl>()) {
  impl_->path = pdfPath;
  struct stat info {};
  if (::stat(pdfPath.c_str(), &info) != 0) throw fileError(errno, "Unable to open", pdfPath);
  impl_->size = static_cast<std::uint64_t>(info.st_size);
  try {
    impl_->pdf.setSuppressWarnings(true);
    impl_->mapped = std::make_unique<MappedFile>(pdfPath, impl_->size);
    impl_->pdf.processMemoryFile(pdfPath.c_str(), static_cast<const char*>(impl_->mapped->data), impl_->size);
    impl_->pages = impl_->pdf.getAllPages();
  } catch (const std::exception& error) {
    throw RuntimeError(err::PdfError, "Unable to read the PDF \"" + pdfPath + "\": " + error.what());
  }
}

PdfStamper::~PdfStamper() = default;

int PdfStamper::pageCount() const { return static_cast<int>(impl_->pages.size()); }

void PdfStamper::stampPages(const HeaderSettings& header) {
  if (!header.enabled || impl_->pages.empty()) return;
  try {
    Impl& impl = *impl_;
    HeaderFont font(header.fontFamily);
    std::vector<std::vector<GlyphRun>> lines;
    lines.reserve(impl.pages.size());
    for (std::size_t i = 0; i < impl.pages.size(); ++i) {
      lines.push_back(font.layout(replaceAll(header.text, "%p", std::to_string(i + 1))));
    }
    std::vector<std::vector<GlyphRun>*> all;
    for (auto& line : lines) all.push_back(&line);
    std::vector<QPDFObjectHandle> fonts = font.embed(impl.pdf, all);
    for (auto& f : fonts) {
      if (f.isInitialized()) {
        // embed made these and the objects they refer to; collect them for the update.
        impl.added.push_back(f);
        QPDFObjectHandle cid = f.getKey("/DescendantFonts").getArrayItem(0);
        impl.added.push_back(cid);
        impl.added.push_back(cid.getKey("/FontDescriptor"));
        impl.added.push_back(cid.getKey("/FontDescriptor").getKey("/FontFile2"));
        impl.added.push_back(f.getKey("/ToUnicode"));
      }
    }
    const double radians = header.rotation * M_PI / 180.0;
    const double c = std::cos(radians), s = std::sin(radians);
    const QPDFObjectHandle save = impl.stream("q\n");
    for (std::size_t i = 0; i < impl.pages.size(); ++i) {
      QPDFPageObjectHelper page(impl.pages[i]);
      const auto box = page.getCropBox(false, false).getArrayAsRectangle();
      const double left = std::min(box.llx, box.urx), bottom = std::min(box.lly, box.ury);

      QPDFObjectHandle resources = page.getAttribute("/Resources", false);
      resources = resources.isDictionary() ? resources.shallowCopy() : QPDFObjectHandle::newDictionary();
      QPDFObjectHandle fontDict = resources.getKey("/Font");
      fontDict = fontDict.isDictionary() ? fontDict.shallowCopy() : QPDFObjectHandle::newDictionary();
      std::map<int, std::string> names;
      for (std::size_t f = 0; f < fonts.size(); ++f) {
        if (!fonts[f].isInitialized()) continue;
        std::string name = "/ATxH" + std::to_string(f);
        while (fontDict.hasKey(name)) name += "x";
        fontDict.replaceKey(name, fonts[f]);
        names[static_cast<int>(f)] = name;
      }
      resources.replaceKey("/Font", fontDict);
      impl.pages[i].replaceKey("/Resources", resources);

      std::string text = "Q\nq BT " + pdfNumber(c) + " " + pdfNumber(s) + " " + pdfNumber(-s) + " " + pdfNumber(c) + " " +
                         pdfNumber(left + header.x) + " " + pdfNumber(bottom + header.y) + " Tm\n";
      for (const GlyphRun& run : lines[i]) {
        text += names[run.face] + " " + pdfNumber(header.fontSize) + " Tf <";
        char hex[8];
        for (const std::uint32_t glyph : run.glyphs) {
          std::snprintf(hex, sizeof hex, "%04X", glyph & 0xFFFF);
          text += hex;
        }
        text += "> Tj\n";
      }
      text += "ET Q\n";
      page.addPageContents(save, true);
      page.addPageContents(impl.stream(text), false);
    }
    impl.stamped = true;
  } catch (const RuntimeError&) {
    throw;
  } catch (const std::exception& error) {
    throw RuntimeError(err::PdfError, "Unable to stamp \"" + impl_->path + "\": " + error.what());
  }
}

StampedPdf PdfStamper::finish() {
  Impl& impl = *impl_;
  StampedPdf out;
  try {
    const XrefTail tail = readXrefTail(impl.path, impl.size);
    const bool incremental = tail.classic && !impl.pdf.isEncrypted() && !impl.pdf.anyWarnings();
    if (!incremental) {
      QPDFWriter writer(impl.pdf);
      writer.setOutputMemory();
      writer.write();
      const std::unique_ptr<Buffer> buffer(writer.getBuffer());
      out.bytes.assign(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
      return out;
    }
    out.basePath = impl.path;
    out.baseSize = impl.size;
    if (!impl.stamped) return out;

    std::string& bytes = out.bytes;
    bytes = "\n";
    std::map<int, std::pair<int, std::uint64_t>> offsets;  // object -> generation, offset
    auto startObject = [&](QPDFObjGen id) {
      offsets[id.getObj()] = {id.getGen(), out.baseSize + bytes.size()};
      bytes += std::to_string(id.getObj()) + " " + std::to_string(id.getGen()) + " obj\n";
    };
    for (QPDFObjectHandle& page : impl.pages) {
      startObject(page.getObjGen());
      bytes += page.unparseResolved() + "\nendobj\n";
    }
    for (QPDFObjectHandle& object : impl.added) {
      if (offsets.count(object.getObjectID())) continue;
      startObject(object.getObjGen());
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
    throw RuntimeError(err::PdfError, "Unable to stamp \"" + impl.path + "\": " + error.what());
  }
  return out;
}

void saveStampedPdf(const StampedPdf& pdf, const std::string& path) {
  // Over an existing file the stamped one keeps its rights and a link keeps pointing at it.
  struct stat existing {};
  const std::unique_ptr<ReplacementFile> replacement =
      ::lstat(path.c_str(), &existing) == 0 ? ReplacementFile::inPlace(path) : std::make_unique<ReplacementFile>(path);
  ReplacementFile& output = *replacement;
  if (!pdf.basePath.empty()) {
    struct stat info {};
    if (::stat(pdf.basePath.c_str(), &info) != 0) throw fileError(errno, "Unable to open", pdf.basePath);
    if (static_cast<std::uint64_t>(info.st_size) != pdf.baseSize) {
      throw RuntimeError(err::PdfError, "The PDF \"" + pdf.basePath + "\" changed while it was stamped");
    }
    output.appendFileContent(pdf.basePath);
  }
  output.write(pdf.bytes);
  sweepStaleTemporaries(folderOf(output.target()));
  crashPoint("stamp.written");
  output.commit();
}

}  // namespace autotallix
