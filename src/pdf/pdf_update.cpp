#include "pdf/pdf_update.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Function.hh>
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
#include <optional>
#include <set>

#include "core/crash_point.hpp"
#include "core/error.hpp"
#include "core/file_names.hpp"
#include "core/safe_file.hpp"
#include "pdf/file_input.hpp"
#include "pdf/flate.hpp"
#include "pdf/object_index.hpp"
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

// Where an object of the update stands.
struct XrefEntry {
  int number = 0;
  int generation = 0;
  std::uint64_t offset = 0;
  bool operator<(const XrefEntry& other) const noexcept { return number < other.number; }
};

// The entries of a cross-reference stream: type 1 (in use, at an offset), big-endian.
std::string xrefStreamEntries(const std::vector<XrefEntry>& offsets, int offsetBytes) {
  std::string data;
  for (const XrefEntry& entry : offsets) {
    data += '\1';
    for (int b = offsetBytes - 1; b >= 0; --b) data += static_cast<char>((entry.offset >> (8 * b)) & 0xFF);
    data += static_cast<char>((entry.generation >> 8) & 0xFF);
    data += static_cast<char>(entry.generation & 0xFF);
  }
  return data;
}

// The /Index of a cross-reference section: runs of consecutive object numbers.
std::vector<std::pair<int, int>> numberRuns(const std::vector<XrefEntry>& offsets) {
  std::vector<std::pair<int, int>> runs;
  for (const XrefEntry& entry : offsets) {
    if (!runs.empty() && runs.back().first + runs.back().second == entry.number) {
      ++runs.back().second;
    } else {
      runs.emplace_back(entry.number, 1);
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
  bool pagesRead = false;
  std::size_t countedPages = 0;  // what the page tree says, for a walk
  int highestFileObject = 0;
  bool appendableAtOpening = false;
  bool walking = false;
  std::vector<QPDFObjectHandle> changed;

  // A file whose pages are walked is read through an index of its own (`pdf` reads nothing);
  // while a page is visited, the file's objects it reads have a document of their own, let go
  // of after it, where the new objects that are the page's alone are made too, numbered from
  // `pageNewFrom` on.
  std::unique_ptr<ObjectIndex> index;
  std::unique_ptr<FileObjects> pageFile;
  int pageNewFrom = 0;
  std::map<QPDFObjGen, int> pageNumbers;

  // What is written so far: the update's bytes after the file's, where each object stands, the
  // numbers the new objects got and which of the file's own objects were written.
  std::unique_ptr<ByteSpool> spool;
  std::vector<XrefEntry> offsets;
  std::map<QPDFObjGen, int> newNumbers;
  std::vector<bool> fileObjectWritten;
  int nextNumber = 0;

  // A file read through its index is neither encrypted nor in need of repair.
  bool appendable() {
    return index || (tail.kind != XrefKind::Unknown && !pdf.isEncrypted() && !pdf.anyWarnings());
  }
  QPDFObjectHandle trailer() { return index ? index->trailer() : pdf.getTrailer(); }
  // Whether `object` is one of the file's, else a new one.
  bool fileObject(QPDFObjectHandle& object) {
    if (!pageFile) return object.getOwningQPDF() == &pdf;
    return object.getOwningQPDF() == &pageFile->document() && object.getObjectID() < pageNewFrom;
  }
  std::map<QPDFObjGen, int>& numbersOf(QPDFObjectHandle& object) {
    return pageFile && object.getOwningQPDF() == &pageFile->document() ? pageNumbers : newNumbers;
  }
  void endPage() {
    pageFile.reset();
    pageNumbers.clear();
  }
  // Refuses a change that the file's owner forbids or that would break a signature.
  void checkChangeable() {
    if (index) return;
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
  void readPages() {
    if (pagesRead) return;
    pages = pdf.getAllPages();
    pagesRead = true;
  }
  // The first bytes of the update: the numbers of new objects follow the file's own.
  void startWriting() {
    if (spool) return;
    spool = std::make_unique<ByteSpool>();
    spool->append("\n");
    QPDFObjectHandle trailer = this->trailer();
    const long long oldSize = trailer.getKey("/Size").isInteger() ? trailer.getKey("/Size").getIntValue() : 0;
    nextNumber = static_cast<int>(std::max<long long>(oldSize, highestFileObject + 1));
    fileObjectWritten.assign(static_cast<std::size_t>(highestFileObject) + 1, false);
  }
  // Reads the file through an index of its own, for a walk of its pages, when it is not
  // encrypted and its sections and page tree's root read as they stand; else leaves it to qpdf.
  void openForWalk(std::shared_ptr<InputSource> input);
  // Writes the objects marked changed and every new object they reach that is not written yet.
  void writeChanged();
  // Writes the cross-reference section and the trailer after what is written.
  void writeXref();
  // Brings the new objects that `holder` (a changed object, or what it holds directly) refers
  // to into `pdf`, for a file found to need a rewrite only after they were made apart.
  void adopt(QPDFObjectHandle holder);
};

void PdfUpdate::Impl::writeChanged() {
  startWriting();
  std::vector<QPDFObjectHandle> waiting = std::move(changed);
  changed.clear();
  const auto referenceTo = [&](QPDFObjectHandle object) {
    if (fileObject(object)) return object.unparse();
    const auto [at, added] = numbersOf(object).emplace(object.getObjGen(), 0);
    if (added) {
      at->second = nextNumber++;
      waiting.push_back(object);
    }
    return std::to_string(at->second) + " 0 R";
  };
  std::string text;
  for (std::size_t next = 0; next < waiting.size(); ++next) {
    QPDFObjectHandle object = waiting[next];
    const bool own = fileObject(object);
    if (own) {
      const auto id = static_cast<std::size_t>(object.getObjectID());
      if (id < fileObjectWritten.size()) {
        if (fileObjectWritten[id]) continue;
        fileObjectWritten[id] = true;
      }
    }
    const int number = own ? object.getObjectID() : numbersOf(object).at(object.getObjGen());
    const int generation = own ? object.getGeneration() : 0;
    offsets.push_back({number, generation, identity.size + spool->size()});
    text = std::to_string(number) + " " + std::to_string(generation) + " obj\n";
    if (object.isStream()) {
      const std::shared_ptr<Buffer> data = object.getRawStreamData();
      QPDFObjectHandle dict = object.getDict().shallowCopy();
      dict.replaceKey("/Length", QPDFObjectHandle::newInteger(static_cast<long long>(data->getSize())));
      text += pdfSyntax(dict, referenceTo) + "\nstream\n";
      spool->append(text);
      spool->append(std::string_view(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()));
      spool->append("\nendstream\nendobj\n");
    } else {
      text += pdfSyntax(object, referenceTo) + "\nendobj\n";
      spool->append(text);
    }
  }
}

void PdfUpdate::Impl::writeXref() {
  QPDFObjectHandle trailer = this->trailer();
  std::sort(offsets.begin(), offsets.end());
  const long long size = nextNumber;
  std::string keys = " /Root " + trailer.getKey("/Root").unparse();
  if (hasEntry(trailer, "/Info")) keys += " /Info " + trailer.getKey("/Info").unparse();
  if (hasEntry(trailer, "/ID")) keys += " /ID " + trailer.getKey("/ID").unparse();
  keys += " /Prev " + std::to_string(tail.offset);
  const std::uint64_t xref = identity.size + spool->size();
  std::string bytes;
  if (tail.kind == XrefKind::Table) {
    bytes += "xref\n";
    char entry[32];
    auto it = offsets.begin();
    for (const auto& [first, count] : numberRuns(offsets)) {
      bytes += std::to_string(first) + " " + std::to_string(count) + "\n";
      for (int n = 0; n < count; ++n, ++it) {
        std::snprintf(entry, sizeof entry, "%010llu %05d n \n", static_cast<unsigned long long>(it->offset),
                      it->generation);
        bytes += entry;
      }
      spool->append(bytes);
      bytes.clear();
    }
    bytes += "trailer\n<< /Size " + std::to_string(size) + keys + " >>\n";
  } else {
    // The file ends in a cross-reference stream: so does its update, one object more.
    const int self = static_cast<int>(size);
    offsets.push_back({self, 0, xref});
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
  spool->append(bytes);
}

void PdfUpdate::Impl::adopt(QPDFObjectHandle holder) {
  const auto own = [this](QPDFObjectHandle value) {
    return value.getOwningQPDF() == &pdf ? value : pdf.copyForeignObject(value);
  };
  if (holder.isDictionary()) {
    for (const auto& [key, value] : holder.getDictAsMap()) {
      if (value.isIndirect()) {
        holder.replaceKey(key, own(value));
      } else {
        adopt(value);
      }
    }
  } else if (holder.isArray()) {
    for (int i = 0; i < holder.getArrayNItems(); ++i) {
      QPDFObjectHandle item = holder.getArrayItem(i);
      if (item.isIndirect()) {
        holder.setArrayItem(i, own(item));
      } else {
        adopt(item);
      }
    }
  }
}

PdfUpdate::PdfUpdate(const std::string& pdfPath) : PdfUpdate(pdfPath, false) {}

PdfUpdate::PdfUpdate(const std::string& pdfPath, OneByOne) : PdfUpdate(pdfPath, true) {}

PdfUpdate::PdfUpdate(const std::string& pdfPath, bool oneByOne) : impl_(std::make_unique<Impl>()) {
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
  // Read through a window: memory does not grow with the images.
  impl.fd = file.fd;
  file.fd = -1;
  const auto input = [&impl] {
    return std::make_shared<FileInput>(impl.fd, static_cast<qpdf_offset_t>(impl.identity.size), impl.path);
  };
  if (oneByOne && impl.tail.kind != XrefKind::Unknown) impl.openForWalk(input());
  try {
    impl.newObjects.emptyPDF();
    if (!impl.index) {
      impl.pdf.setSuppressWarnings(true);
      impl.pdf.processInputSource(input());
      for (const auto& [id, entry] : impl.pdf.getXRefTable()) {
        impl.highestFileObject = std::max(impl.highestFileObject, id.getObj());
      }
      impl.readPages();
    }
  } catch (const RuntimeError&) {
    throw;
  } catch (const std::exception& error) {
    throw RuntimeError(err::PdfError, "Unable to read the PDF \"" + pdfPath + "\": " + error.what());
  }
  if (!impl.walking && impl.pages.empty()) {
    throw RuntimeError(err::PdfError, "The PDF \"" + pdfPath + "\" has no pages");
  }
  impl.checkChangeable();
  impl.appendableAtOpening = impl.appendable();
}

PdfUpdate::~PdfUpdate() = default;

const std::string& PdfUpdate::path() const noexcept { return impl_->path; }
QPDF& PdfUpdate::newObjects() noexcept {
  // A file written out whole gets its new objects where qpdf's writer finds them.
  return impl_->appendableAtOpening ? impl_->newObjects : impl_->pdf;
}
std::vector<QPDFObjectHandle>& PdfUpdate::pages() {
  impl_->readPages();
  return impl_->pages;
}
bool PdfUpdate::walkable() const noexcept { return impl_->walking; }
std::size_t PdfUpdate::pageCount() { return impl_->walking ? impl_->countedPages : pages().size(); }

void PdfUpdate::changed(const QPDFObjectHandle& object) { impl_->changed.push_back(object); }
QPDF& PdfUpdate::pageObjects() noexcept { return impl_->pageFile ? impl_->pageFile->document() : newObjects(); }

namespace {

// What a page inherits from the nodes above it.
constexpr const char* kInherited[] = {"/Resources", "/MediaBox", "/CropBox", "/Rotate"};

std::string asItStands(QPDFObjectHandle object) {
  const auto reference = [](QPDFObjectHandle o) { return o.unparse(); };
  return object.isIndirect() ? object.unparse() : pdfSyntax(object, reference);
}

// A node of the page tree on the walk's path: what its pages inherit from it (its dictionary
// without its kids, as the file writes it) and its kids (a direct one as object 0, which the
// walk does not take).
struct TreeNode {
  QPDFObjGen id;
  std::string inherited;
  bool passesOn = false;  // whether it has anything to inherit
  std::vector<QPDFObjGen> kids;
  std::size_t next = 0;
};

// The node `id` read as `node`, its kids as `FileObjects::getNode` gives them; false when it has
// no array of kids.
bool treeNode(FileObjects& objects, QPDFObjGen id, QPDFObjectHandle node,
              std::optional<std::vector<QPDFObjGen>>& kids, TreeNode& out) {
  out = TreeNode{id, "<< /Type /Pages", false, {}, 0};
  if (hasEntry(node, "/Parent")) out.inherited += " /Parent " + asItStands(node.getKey("/Parent"));
  for (const char* key : kInherited) {
    if (!hasEntry(node, key)) continue;
    out.inherited += std::string(" ") + key + " " + asItStands(node.getKey(key));
    out.passesOn = true;
  }
  out.inherited += " >>";
  if (kids) {
    out.kids = std::move(*kids);
    return true;
  }
  // Kids given by reference, as qpdf reads them.
  QPDFObjectHandle array = objects.resolved(node.getKey("/Kids"));
  if (!array.isArray()) return false;
  for (const QPDFObjectHandle& kid : array.getArrayAsVector()) {
    out.kids.push_back(kid.isIndirect() ? kid.getObjGen() : QPDFObjGen());
  }
  return true;
}

// Reads of the file what a page's change reads of `dict` (the page or a node above it): what
// it inherits, the resources' fonts and the content streams.
void readAttributes(FileObjects& objects, QPDFObjectHandle dict) {
  for (const char* key : kInherited) {
    QPDFObjectHandle value = objects.resolved(dict.getKey(key));
    if (value.isArray()) {
      for (const QPDFObjectHandle& item : value.getArrayAsVector()) objects.resolved(item);
    } else if (value.isDictionary() && std::string(key) == "/Resources") {
      objects.resolved(value.getKey("/Font"));
    }
  }
  QPDFObjectHandle contents = objects.resolved(dict.getKey("/Contents"));
  if (contents.isArray()) {
    for (const QPDFObjectHandle& item : contents.getArrayAsVector()) objects.resolved(item);
  }
}

}  // namespace

void PdfUpdate::Impl::openForWalk(std::shared_ptr<InputSource> input) {
  try {
    auto reading = std::make_unique<ObjectIndex>(std::move(input), tail.offset);
    QPDFObjectHandle trailer = reading->trailer();
    QPDFObjectHandle root = trailer.getKey("/Root");
    if (hasEntry(trailer, "/Encrypt") || !root.isIndirect()) return;
    FileObjects objects(*reading);
    QPDFObjectHandle tree = objects.get(root.getObjGen()).getKey("/Pages");
    std::optional<std::vector<QPDFObjGen>> kids;  // not kept: the walk reads them again
    if (!tree.isIndirect()) return;
    tree = objects.getNode(tree.getObjGen(), kids);
    if (!tree.isDictionary()) return;
    QPDFObjectHandle count = objects.resolved(tree.getKey("/Count"));
    highestFileObject = reading->highestObject();
    if (!count.isInteger() || count.getIntValue() <= 0 || count.getIntValue() > highestFileObject) return;
    countedPages = static_cast<std::size_t>(count.getIntValue());
    index = std::move(reading);
    walking = true;
  } catch (const std::exception&) {
    // Left to qpdf, which repairs what can be repaired, or says why the file cannot be read.
    highestFileObject = 0;
  }
}

bool PdfUpdate::walkPages(const std::function<void(std::size_t index, QPDFObjectHandle page)>& visit) {
  Impl& impl = *impl_;
  if (!impl.walking) return false;
  impl.walking = false;  // once only
  // Marks of the nodes and pages met: each once.
  std::vector<bool> met(static_cast<std::size_t>(impl.highestFileObject) + 1, false);
  const auto meet = [&met](QPDFObjGen id) {
    const auto number = static_cast<std::size_t>(id.getObj());
    if (number == 0 || number >= met.size() || met[number]) return false;
    met[number] = true;
    return true;
  };
  try {
    std::vector<TreeNode> path(1);
    std::optional<std::vector<QPDFObjGen>> kids;
    {
      FileObjects objects(*impl.index);
      QPDFObjectHandle root = objects.get(impl.trailer().getKey("/Root").getObjGen()).getKey("/Pages");
      if (!root.isIndirect() || !meet(root.getObjGen())) return false;
      QPDFObjectHandle node = objects.getNode(root.getObjGen(), kids);
      if (!treeNode(objects, root.getObjGen(), node, kids, path.back())) return false;
    }
    std::size_t index = 0;
    while (!path.empty()) {
      TreeNode& at = path.back();
      if (at.next == at.kids.size()) {
        path.pop_back();
        continue;
      }
      const QPDFObjGen id = at.kids[at.next++], parentId = at.id;
      if (!meet(id)) return false;
      impl.endPage();
      impl.pageFile = std::make_unique<FileObjects>(*impl.index);
      FileObjects& objects = *impl.pageFile;
      // The nodes above the page, up to the last that passes something on: what climbs
      // further than the document holds finds a null, as it would find nothing.
      std::size_t from = 0;
      while (from < path.size() && !path[from].passesOn) ++from;
      for (std::size_t n = from; n < path.size(); ++n) {
        QPDFObjectHandle inherited =
            QPDFObjectHandle::parse(&objects.document(), path[n].inherited, "page tree node");
        objects.put(path[n].id, inherited);
        readAttributes(objects, inherited);
      }
      QPDFObjectHandle kid = objects.getNode(id, kids);
      if (!kid.isDictionary()) return false;
      // What a page inherits comes through its /Parent, which must be the node it is a kid of.
      QPDFObjectHandle parent = kid.getKey("/Parent");
      if (!parent.isIndirect() || parent.getObjGen() != parentId) return false;
      if (kids || hasEntry(kid, "/Kids")) {
        TreeNode node;
        if (!treeNode(objects, id, kid, kids, node)) return false;
        path.push_back(std::move(node));
        continue;
      }
      if (!kid.isDictionaryOfType("/Page") || index >= impl.countedPages) return false;
      readAttributes(objects, kid);
      // Every object the page's objects refer to has its number in the document by now.
      impl.pageNewFrom = static_cast<int>(objects.document().getObjectCount()) + 1;
      visit(index++, kid);
      // A repair the page needed makes the file one to be written whole.
      if (objects.document().anyWarnings()) return false;
      impl.writeChanged();
    }
    impl.endPage();
    return index == impl.countedPages;
  } catch (const RuntimeError&) {
    throw;
  } catch (const std::exception& error) {
    // What the file's own reading could not take is left to qpdf's.
    return false;
  }
}

UpdatedPdf PdfUpdate::finish() {
  Impl& impl = *impl_;
  UpdatedPdf out;
  try {
    // Reading the pages may have needed repairs the opening did not.
    impl.checkChangeable();
    if (!impl.appendable()) {
      if (impl.appendableAtOpening) {
        for (const QPDFObjectHandle& object : impl.changed) impl.adopt(object);
      }
      QPDFWriter writer(impl.pdf);
      out.bytes = std::make_unique<ByteSpool>();
      ByteSpool& spool = *out.bytes;
      Pl_Function toSpool("spool", nullptr, [&spool](const unsigned char* data, size_t length) {
        spool.append(std::string_view(reinterpret_cast<const char*>(data), length));
      });
      writer.setOutputPipeline(&toSpool);
      // The images stay as they are: only streams without a filter are compressed.
      writer.setDecodeLevel(qpdf_dl_none);
      writer.write();
      return out;
    }
    out.basePath = impl.path;
    out.base = impl.identity;
    if (!impl.changed.empty()) impl.writeChanged();
    if (impl.offsets.empty()) return out;
    impl.writeXref();
    out.bytes = std::move(impl.spool);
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
    if (!pdf.bytes || pdf.bytes->size() == 0) return;
    FileAppend append(path, pdf.base, *pdf.bytes);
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
  if (pdf.bytes) pdf.bytes->forEachPiece([&output](std::string_view piece) { output.write(piece); });
  sweepStaleTemporaries(folderOf(output.target()));
  crashPoint("update.written");
  output.commit();
}

}  // namespace autotallix
