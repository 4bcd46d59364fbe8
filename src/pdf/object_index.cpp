/*
 * Finds a PDF's objects through its own cross-reference index and reads them one by one into qpdf
 * documents that the caller supplies. Constructing an `ObjectIndex` walks the sections from the
 * newest to the oldest and packs what they say into `entries_`; later reads look an object up
 * there and parse it at its offset or out of a decoded object stream. The private readers call one
 * another, since a stream's length or filter may be another object, and a depth count that falls
 * with each step ends such chains. All of them share one file position and one remembered object
 * stream, so a nested read can move or replace either. `FileObjects` sits on top and records which
 * numbers its document already holds.
 */
#include "pdf/object_index.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "pdf/pdf_syntax.hpp"

namespace autotallix {

namespace {

// An entry packs its kind in the top two bits. In use at an offset: the generation in bits
// 46-61, the offset below (files up to 64 TiB). In an object stream: the stream's number in
// bits 32-61, the place in it below. Free: nothing else. Zero: no section named the object.
constexpr std::uint64_t kAtOffset = 1ull << 62, kInStream = 2ull << 62, kFree = 3ull << 62;
// Masking an entry with this gives one of the three kinds, or zero for an object that no section
// named. It has the same bits as `kFree`, so a free entry masks to itself.
constexpr std::uint64_t kKind = 3ull << 62;
// Bits 0-45. An object of generation 2 at offset 1500 is `kAtOffset | (2 << 46) | 1500`: this mask
// gives back 1500, and a shift by 46 masked with 0xFFFF gives back 2.
constexpr std::uint64_t kOffsetMask = (1ull << 46) - 1;
// More sections, objects or nested references than any sound file has: a loop in a damaged one.
constexpr int kMostSections = 10000;
// It is 2^23 - 1, so an object stream's number fits the 30 bits an entry has for it.
constexpr std::uint64_t kMostObjects = 8388607;  // the largest object number PDF readers take
// Nested reads are passed a smaller depth, and one that would have to go on from zero raises an
// error instead.
constexpr int kDeepest = 8;

// Every refusal here goes through this one exception type. Being `[[noreturn]]`, it lets callers
// carry on after a check as if the condition held.
[[noreturn]] void unreadable(const std::string& what) { throw std::runtime_error(what); }

// The type is tested first because qpdf answers a wrong type with a warning and a zero; a missing
// key, which reads as null, would otherwise pass for a real 0.
long long integer(QPDFObjectHandle value, const char* what) {
  if (!value.isInteger()) unreadable(std::string("no integer for ") + what);
  return value.getIntValue();
}

// An object or generation number as a token gives it.
int numberOf(const QPDFTokenizer::Token& token) {
  // `strtoll` stops at the largest long long when the digits overflow, and the range check below
  // refuses that value too.
  const long long value = std::strtoll(token.getValue().c_str(), nullptr, 10);
  if (value < 0 || value > 0x7FFFFFFF) unreadable("an object number out of range");
  return static_cast<int>(value);
}

// The /Size of a trailer: how many entries the index holds.
std::size_t entryCount(QPDFObjectHandle trailer) {
  // /Size is one more than the highest object number, hence the + 1. The bound also keeps the
  // index to 8388608 entries of 8 bytes, 64 MiB, whatever a damaged trailer states.
  const long long size = integer(trailer.getKey("/Size"), "/Size");
  if (size < 0 || size > static_cast<long long>(kMostObjects) + 1) unreadable("a /Size out of range");
  return static_cast<std::size_t>(size);
}

// A big-endian field of `width` bytes of a cross-reference stream's row.
std::uint64_t field(const unsigned char* at, int width) {
  // The bytes 01 02 03 give 0x010203, that is 66051. A width of 0 gives 0, and 8 bytes just fill
  // the value, which is why wider fields are refused before this is called.
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | at[i];
  return value;
}

}  // namespace

// What `readAt` hands back. For a stream, `object` is its dictionary and `data` its bytes as they
// stand in the file, still encoded.
struct ObjectIndex::Raw {
  QPDFObjGen id;
  QPDFObjectHandle object;
  bool stream = false;
  std::string data;
};

// The file's size must be known before the sections are read, as offsets and stream lengths are
// checked against it.
ObjectIndex::ObjectIndex(std::shared_ptr<InputSource> file, std::uint64_t startxref) : file_(std::move(file)) {
  file_->seek(0, SEEK_END);
  size_ = static_cast<std::uint64_t>(file_->tell());
  trailerDocument_.setSuppressWarnings(true);
  readSections(startxref);
}

ObjectIndex::~ObjectIndex() = default;

// A number at or past the newest /Size is dropped silently. A free entry takes its slot as well:
// when the newest section frees object 12, an older section's offset for 12 can't bring it back.
void ObjectIndex::enter(std::uint64_t number, std::uint64_t entry) {
  // The newest section names an object first; what older ones say of it no longer holds.
  if (number >= entries_.size() || entries_[number] != 0) return;
  entries_[number] = entry;
  if ((entry & kKind) != kFree && number > 0) highest_ = std::max(highest_, static_cast<int>(number));
}

// Follows the chain of sections by the offset each reader returns, 0 meaning that no earlier one
// exists. The set of offsets seen catches a /Prev that leads back to a section already read.
void ObjectIndex::readSections(std::uint64_t startxref) {
  std::set<std::uint64_t> seen;
  std::uint64_t next = startxref;
  for (int section = 0; next != 0; ++section) {
    if (section == kMostSections || !seen.insert(next).second) unreadable("cross-reference sections in a loop");
    // A negative /Prev arrives here as a huge unsigned number, so this test refuses it as well.
    if (next >= size_) unreadable("a cross-reference section past the end of the file");
    file_->seek(static_cast<qpdf_offset_t>(next), SEEK_SET);
    char head[4] = {};
    file_->read(head, sizeof head);
    if (std::string(head, 4) == "xref") {
      next = readTable(next);
    } else {
      // A stream sets the trailer and the size of the index only when it begins the chain.
      next = readStreamSection(next, section == 0);
    }
  }
  // Reached without a trailer when `startxref` is 0 and the loop never ran.
  if (!trailer_.isInitialized()) unreadable("no trailer");
}

// Reads one classic table: pairs of first number and count, each followed by that many entries, up
// to the word "trailer". The offset is that of "xref", whose four letters are skipped.
std::uint64_t ObjectIndex::readTable(std::uint64_t offset) {
  file_->seek(static_cast<qpdf_offset_t>(offset + 4), SEEK_SET);
  QPDFTokenizer tokenizer;
  const std::string& name = file_->getName();
  // The entries wait until the trailer's /XRefStm is read: in a file with both, the stream's
  // entries stand before the table's.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> table;
  while (true) {
    QPDFTokenizer::Token token = tokenizer.readToken(file_, name);
    if (token.isWord("trailer")) break;
    const QPDFTokenizer::Token count = tokenizer.readToken(file_, name);
    if (!token.isInteger() || !count.isInteger()) unreadable("a cross-reference table that does not parse");
    const unsigned long long first = std::strtoull(token.getValue().c_str(), nullptr, 10);
    const unsigned long long many = std::strtoull(count.getValue().c_str(), nullptr, 10);
    // The first test has to come first: it keeps the unsigned subtraction in the second from
    // wrapping. A negative number wraps to a huge one in `strtoull` and is refused here too.
    if (first > kMostObjects || many > kMostObjects + 1 - first) {
      unreadable("a cross-reference table of too many objects");
    }
    for (unsigned long long n = 0; n < many; ++n) {
      const QPDFTokenizer::Token where = tokenizer.readToken(file_, name);
      const QPDFTokenizer::Token generation = tokenizer.readToken(file_, name);
      const QPDFTokenizer::Token kind = tokenizer.readToken(file_, name);
      if (!where.isInteger() || !generation.isInteger() || !(kind.isWord("n") || kind.isWord("f"))) {
        unreadable("a cross-reference entry that does not parse");
      }
      const std::uint64_t at = std::strtoull(where.getValue().c_str(), nullptr, 10);
      const std::uint64_t gen = std::strtoull(generation.getValue().c_str(), nullptr, 10);
      // A free entry's two numbers aren't checked, since nothing reads them afterwards.
      if (kind.isWord("f")) {
        table.emplace_back(first + n, kFree);
        continue;
      }
      // A generation above 0xFFFF would spill out of its 16 bits into the kind.
      if (at == 0 || at >= size_ || gen > 0xFFFF) unreadable("a cross-reference entry outside the file");
      table.emplace_back(first + n, kAtOffset | (gen << 46) | at);
    }
  }
  bool empty = false;
  QPDFObjectHandle trailer =
      QPDFObjectHandle::parse(file_, "trailer", tokenizer, empty, nullptr, &trailerDocument_);
  if (empty || !trailer.isDictionary()) unreadable("a trailer that does not parse");
  // Holds only for the newest section, so an older trailer neither replaces the trailer nor
  // resizes the index.
  if (!trailer_.isInitialized()) {
    trailer_ = trailer;
    entries_.assign(entryCount(trailer), 0);
  }
  if (hasEntry(trailer, "/XRefStm")) {
    // The stream's own /Prev, which this call returns, is dropped: the chain goes on by the
    // table's trailer.
    readStreamSection(static_cast<std::uint64_t>(integer(trailer.getKey("/XRefStm"), "/XRefStm")), false);
  }
  for (const auto& [number, entry] : table) enter(number, entry);
  return hasEntry(trailer, "/Prev") ? static_cast<std::uint64_t>(integer(trailer.getKey("/Prev"), "/Prev")) : 0;
}

// The section's objects live in a scratch document that ends with this call, so a long chain of
// sections doesn't pile them up.
std::uint64_t ObjectIndex::readStreamSection(std::uint64_t offset, bool newest) {
  const std::unique_ptr<QPDF> document = newDocument();
  QPDF& scratch = *document;
  // The length must be direct: the index that would find another object is only now being built.
  Raw raw = readAt(scratch, offset, kDeepest, true);
  if (!raw.stream || !raw.object.getKey("/Type").isNameAndEquals("/XRef")) {
    unreadable("no cross-reference section where startxref points");
  }
  QPDFObjectHandle dict = raw.object;
  const long long size = integer(dict.getKey("/Size"), "/Size");
  if (newest) {
    // Written as it stands: qpdf's own writing would leave out what refers to objects not read.
    const auto reference = [](QPDFObjectHandle o) { return o.unparse(); };
    // The dictionary belongs to the scratch document, so it is written out as text and parsed
    // again in `trailerDocument_`, which lives as long as the index.
    trailer_ = QPDFObjectHandle::parse(&trailerDocument_, pdfSyntax(dict, reference), "trailer");
    entries_.assign(entryCount(dict), 0);
  }
  QPDFObjectHandle widths = dict.getKey("/W");
  if (!widths.isArray() || widths.getArrayNItems() != 3) unreadable("a cross-reference stream without /W");
  int w[3];
  for (int i = 0; i < 3; ++i) {
    w[i] = static_cast<int>(integer(widths.getArrayItem(i), "/W"));
    if (w[i] < 0 || w[i] > 8) unreadable("a cross-reference stream of fields too wide");
  }
  // Pairs of first object number and count. An /Index of [0 1 20 3] covers objects 0, 20, 21 and
  // 22; without one, the rows run from 0 up to /Size.
  std::vector<std::pair<long long, long long>> runs;
  QPDFObjectHandle index = dict.getKey("/Index");
  if (index.isArray()) {
    if (index.getArrayNItems() % 2 != 0) unreadable("a cross-reference stream's /Index");
    for (int i = 0; i < index.getArrayNItems(); i += 2) {
      runs.emplace_back(integer(index.getArrayItem(i), "/Index"), integer(index.getArrayItem(i + 1), "/Index"));
    }
  } else {
    runs.emplace_back(0, size);
  }
  const std::string data = decoded(scratch, raw);
  const std::size_t row = static_cast<std::size_t>(w[0] + w[1] + w[2]);
  std::size_t at = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  for (const auto& [first, count] : runs) {
    const auto most = static_cast<long long>(kMostObjects);
    if (first < 0 || count < 0 || first > most || count > most + 1 - first) {
      unreadable("a cross-reference stream's /Index");
    }
    // `at` runs on across the runs, as the rows follow one another without gaps. With /W [1 2 1],
    // the row 01 05 DC 00 is type 1, offset 0x05DC = 1500, generation 0.
    for (long long n = 0; n < count; ++n, at += row) {
      if (row == 0 || at + row > data.size()) unreadable("a cross-reference stream shorter than its /Index");
      // A missing type field means type 1.
      const std::uint64_t type = w[0] == 0 ? 1 : field(bytes + at, w[0]);
      const std::uint64_t second = field(bytes + at + w[0], w[1]);
      const std::uint64_t third = field(bytes + at + w[0] + w[1], w[2]);
      const auto number = static_cast<std::uint64_t>(first + n);
      if (type == 0) {
        enter(number, kFree);
      } else if (type == 1) {
        if (second == 0 || second >= size_ || third > 0xFFFF) unreadable("a cross-reference entry outside the file");
        enter(number, kAtOffset | (third << 46) | second);
      } else if (type == 2) {
        // For type 2 the second field is the object stream's number and the third the place in it,
        // counted from 0. The limits keep both inside their parts of the entry.
        if (second == 0 || second > kMostObjects || third > 0xFFFFFFFFull) unreadable("a compressed object's entry");
        enter(number, kInStream | (second << 32) | third);
      }
      // Other types are to be taken as references to the null object.
    }
  }
  return hasEntry(dict, "/Prev") ? static_cast<std::uint64_t>(integer(dict.getKey("/Prev"), "/Prev")) : 0;
}

// Leaves the file just after "obj", so the caller goes on reading the object's value from there
// with the same tokenizer.
QPDFObjGen ObjectIndex::readHeader(QPDFTokenizer& tokenizer, std::uint64_t offset) {
  const std::string& name = file_->getName();
  file_->seek(static_cast<qpdf_offset_t>(offset), SEEK_SET);
  const QPDFTokenizer::Token number = tokenizer.readToken(file_, name);
  const QPDFTokenizer::Token generation = tokenizer.readToken(file_, name);
  if (!number.isInteger() || !generation.isInteger() || !tokenizer.readToken(file_, name).isWord("obj")) {
    unreadable("no object at offset " + std::to_string(offset));
  }
  return QPDFObjGen(numberOf(number), numberOf(generation));
}

ObjectIndex::Raw ObjectIndex::readAt(QPDF& into, std::uint64_t offset, int depth, bool directLength) {
  const std::string& name = file_->getName();
  QPDFTokenizer tokenizer;
  Raw raw;
  raw.id = readHeader(tokenizer, offset);
  // qpdf patches over much bad syntax and merely warns. Comparing the count of warnings before and
  // after turns such a repair into an error.
  const std::size_t warnings = into.numWarnings();
  bool empty = false;
  raw.object = QPDFObjectHandle::parse(file_, "object " + raw.id.unparse(' '), tokenizer, empty, nullptr, &into);
  if (empty || into.numWarnings() != warnings) unreadable("object " + raw.id.unparse(' ') + " does not parse");
  QPDFTokenizer::Token end = tokenizer.readToken(file_, name);
  if (end.isWord("stream")) {
    if (!raw.object.isDictionary()) unreadable("a stream without a dictionary");
    // One end of line after the keyword, then the data.
    char eol = 0;
    file_->read(&eol, 1);
    // Accepts LF or CR LF. After a CR on its own the next byte isn't LF, and the object is
    // refused.
    if (eol == '\r') file_->read(&eol, 1);
    if (eol != '\n') unreadable("a stream keyword without an end of line after it");
    // Kept because reading an indirect /Length moves the shared file position; the data is read
    // only after seeking back here.
    const auto start = static_cast<std::uint64_t>(file_->tell());
    QPDFObjectHandle length = raw.object.getKey("/Length");
    if (length.isIndirect()) {
      if (directLength || depth == 0) unreadable("a stream length that refers to another object");
      length = readObject(into, length.getObjGen(), depth - 1);
    }
    const long long bytes = integer(length, "/Length");
    // Checked before the buffer is sized, so a damaged length can't ask for more memory than the
    // file has bytes.
    if (bytes < 0 || start + static_cast<std::uint64_t>(bytes) > size_) unreadable("a stream longer than the file");
    raw.data.resize(static_cast<std::size_t>(bytes));
    file_->seek(static_cast<qpdf_offset_t>(start), SEEK_SET);
    if (file_->read(raw.data.data(), raw.data.size()) != raw.data.size()) unreadable("a stream cut short");
    // The keyword right after the data confirms the stated length; the tokenizer skips an end of
    // line between them.
    if (!tokenizer.readToken(file_, name).isWord("endstream")) unreadable("a stream of another length than it states");
    end = tokenizer.readToken(file_, name);
    raw.stream = true;
  }
  if (!end.isWord("endobj")) unreadable("object " + raw.id.unparse(' ') + " without endobj");
  // What a stream's data is read with comes along with it.
  if (raw.stream && !directLength) {
    // The results aren't used here: reading puts the objects into `into`, where qpdf finds them
    // when it follows the dictionary's references. Sections are exempt, as the index can't yet
    // look anything up.
    for (const char* key : {"/Filter", "/DecodeParms"}) {
      QPDFObjectHandle value = raw.object.getKey(key);
      if (!value.isIndirect()) continue;
      if (depth == 0) unreadable("references nested too deep");
      readObject(into, value.getObjGen(), depth - 1);
    }
  }
  return raw;
}

// Wraps the raw bytes in a new stream of `into` so that qpdf's own filters decode them. The
// dictionary is copied first because `replaceStreamData` changes its keys.
std::string ObjectIndex::decoded(QPDF& into, Raw& stream) {
  QPDFObjectHandle object = into.newStream();
  object.replaceDict(stream.object.shallowCopy());
  object.replaceStreamData(stream.data, stream.object.getKey("/Filter"), stream.object.getKey("/DecodeParms"));
  const std::size_t warnings = into.numWarnings();
  const std::shared_ptr<Buffer> data = object.getStreamData(qpdf_dl_generalized);
  if (into.numWarnings() != warnings) unreadable("a stream that does not decode");
  return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

// Keeps one decoded stream at a time, so that reading neighbouring objects decodes it once. Number
// 0 stands for none, and no entry can hold it. The depth also ends a stream whose length lies
// inside itself: it comes back here with 8, 6, 4, 2 and then 0, which raises.
void ObjectIndex::openObjectStream(int number, int depth) {
  if (streamNumber_ == number) return;
  if (depth == 0) unreadable("references nested too deep");
  const std::unique_ptr<QPDF> document = newDocument();
  QPDF& scratch = *document;
  const std::uint64_t entry = static_cast<std::size_t>(number) < entries_.size() ? entries_[number] : 0;
  // An object stream must itself stand at an offset; one held in another object stream is refused.
  if ((entry & kKind) != kAtOffset) unreadable("an object stream that is not in the file");
  Raw raw = readAt(scratch, entry & kOffsetMask, depth - 1);
  if (!raw.stream || raw.id.getObj() != number) unreadable("no object stream where its entry says");
  const long long count = integer(raw.object.getKey("/N"), "/N");
  const long long first = integer(raw.object.getKey("/First"), "/First");
  std::string data = decoded(scratch, raw);
  if (count < 0 || first < 0 || static_cast<std::size_t>(first) > data.size()) unreadable("an object stream's /First");
  std::vector<std::pair<int, std::size_t>> objects;
  // The string ends in a zero byte, so `strtoll` can't run past the data. If it starts with "7 0
  // 12 25 " and /First is 10, the table becomes object 7 at 10 and object 12 at 35.
  const char* at = data.c_str();
  for (long long i = 0; i < count; ++i) {
    char* end = nullptr;
    const long long id = std::strtoll(at, &end, 10);
    if (end == at) unreadable("an object stream's table");
    at = end;
    const long long place = std::strtoll(at, &end, 10);
    if (end == at || place < 0 || place > static_cast<long long>(data.size()) - first) {
      unreadable("an object stream's table");
    }
    at = end;
    objects.emplace_back(static_cast<int>(id), static_cast<std::size_t>(first + place));
  }
  // Set last: the reading above may have opened another object stream for a length, and an error
  // before this point must not leave a half-filled one under this number.
  streamNumber_ = number;
  streamData_ = std::move(data);
  streamObjects_ = std::move(objects);
}

// Looks up the entry, reads the object by its kind and puts it into `into` under `id`. A number
// outside the index counts as entry 0, which ends in an error like a free one.
QPDFObjectHandle ObjectIndex::readObject(QPDF& into, QPDFObjGen id, int depth) {
  const auto number = static_cast<std::size_t>(id.getObj());
  const std::uint64_t entry = id.getObj() > 0 && number < entries_.size() ? entries_[number] : 0;
  // What the page reads must be there: a reference to nothing is left to qpdf, which may find
  // the object where the sections do not say.
  const bool sameGeneration = static_cast<int>((entry >> 46) & 0xFFFF) == id.getGen();
  // The generation counts only together with this kind: in an object stream's entry the same bits
  // belong to the stream's number.
  if ((entry & kKind) == kAtOffset && !sameGeneration) {
    unreadable("object " + id.unparse(' ') + " is not in the file");
  }
  if ((entry & kKind) == kAtOffset) {
    Raw raw = readAt(into, entry & kOffsetMask, depth);
    if (raw.id != id) unreadable("object " + id.unparse(' ') + " is not where its entry says");
    if (!raw.stream) {
      into.replaceObject(id, raw.object);
      return into.getObject(id);
    }
    // A stream is made new and then takes the object's number.
    QPDFObjectHandle stream = into.newStream();
    stream.replaceDict(raw.object.shallowCopy());
    stream.replaceStreamData(raw.data, raw.object.getKey("/Filter"), raw.object.getKey("/DecodeParms"));
    // `newStream` gives the stream a fresh number; the swap moves it to `id`, so references to
    // `id` elsewhere in the document find it.
    into.swapObjects(stream.getObjGen(), id);
    return into.getObject(id);
  }
  // Objects in object streams have generation 0 by definition, so a reference with another one
  // can't mean them.
  if ((entry & kKind) != kInStream || id.getGen() != 0) {
    unreadable("object " + id.unparse(' ') + " is not in the file");
  }
  const std::size_t warnings = into.numWarnings();
  QPDFObjectHandle object =
      QPDFObjectHandle::parse(&into, compressedText(id, entry, depth), "object " + id.unparse(' '));
  if (into.numWarnings() != warnings || object.isStream()) unreadable("object " + id.unparse(' ') + " does not parse");
  into.replaceObject(id, object);
  return into.getObject(id);
}

std::string ObjectIndex::compressedText(QPDFObjGen id, std::uint64_t entry, int depth) {
  // After the shift the kind still sits in bits 30 and 31, and the mask takes it off: `kInStream |
  // (15 << 32) | 3` gives stream 15, place 3.
  openObjectStream(static_cast<int>((entry >> 32) & 0x3FFFFFFF), depth);
  const auto place = static_cast<std::size_t>(entry & 0xFFFFFFFF);
  if (place >= streamObjects_.size() || streamObjects_[place].first != id.getObj()) {
    unreadable("object " + id.unparse(' ') + " is not where its entry says");
  }
  const std::size_t start = streamObjects_[place].second;
  // An object's text runs up to the next one's start: with objects at 10 and 35, the first is the
  // 25 bytes from 10. The last one, or one whose successor doesn't start after it, runs to the end
  // of the data.
  const std::size_t end = place + 1 < streamObjects_.size() && streamObjects_[place + 1].second > start
                              ? streamObjects_[place + 1].second
                              : streamData_.size();
  return streamData_.substr(start, end - start);
}

// A plain text search that spares most objects the token-by-token reading. A true answer means
// only "perhaps", since the tokens decide afterwards; about 1 MiB without an answer also counts as
// true.
bool ObjectIndex::namesKids(std::uint64_t offset) {
  std::string seen;
  char chunk[4096];
  file_->seek(static_cast<qpdf_offset_t>(offset), SEEK_SET);
  while (seen.size() < (1u << 20)) {
    const std::size_t got = file_->read(chunk, sizeof chunk);
    if (got == 0) return true;  // no end: the careful reading says what is wrong
    seen.append(chunk, got);
    // Searches all the text so far, not just the new chunk, so that a word split between two
    // chunks is found. `npos` is the largest value, so /Kids also counts as first while no
    // "endobj" has turned up.
    const std::size_t end = seen.find("endobj"), kids = seen.find("/Kids");
    if (kids != std::string::npos && kids < end) return true;
    if (end != std::string::npos) return false;
  }
  return true;
}

QPDFObjectHandle ObjectIndex::read(QPDF& into, QPDFObjGen id) { return readObject(into, id, kDeepest); }

// Copies the dictionary token by token into a text without its /Kids array, collects the array's
// references in `kids`, then lets qpdf parse the shorter text. From `<< /Count 2 /Kids [4 0 R 5 0
// R] >>` it leaves `<< /Count 2 >>` and the kids 4 0 and 5 0.
QPDFObjectHandle ObjectIndex::readNode(QPDF& into, QPDFObjGen id, std::optional<std::vector<QPDFObjGen>>& kids) {
  kids.reset();
  const auto number = static_cast<std::size_t>(id.getObj());
  const std::uint64_t entry = id.getObj() > 0 && number < entries_.size() ? entries_[number] : 0;
  const std::string description = "object " + id.unparse(' ');
  QPDFTokenizer tokenizer;
  std::shared_ptr<InputSource> input;
  // An object that does not name /Kids (a page) is read by qpdf at once, its tokens not twice.
  if ((entry & kKind) == kAtOffset && static_cast<int>((entry >> 46) & 0xFFFF) == id.getGen()) {
    if (!namesKids(entry & kOffsetMask)) return readObject(into, id, kDeepest);
    // Besides checking the number, this places the file at the dictionary, where the loop below
    // starts.
    if (readHeader(tokenizer, entry & kOffsetMask) != id) unreadable(description + " is not where its entry says");
    input = file_;
  } else if ((entry & kKind) == kInStream && id.getGen() == 0) {
    std::string text = compressedText(id, entry, kDeepest);
    if (text.find("/Kids") == std::string::npos) return readObject(into, id, kDeepest);
    input = std::make_shared<BufferInputSource>(description, std::move(text));
  } else {
    unreadable(description + " is not in the file");
  }
  // The dictionary's tokens as they stand, but for the kids, which are taken out.
  std::string text;
  // Open dictionaries and arrays; the loop ends when the outermost one closes. At 1 a name belongs
  // to the object itself, so a /Kids inside a nested dictionary is copied like the rest.
  int depth = 0;
  do {
    QPDFTokenizer::Token token = tokenizer.readToken(input, description);
    const QPDFTokenizer::token_type_e type = token.getType();
    if (text.empty() && type != QPDFTokenizer::tt_dict_open) unreadable(description + " is no dictionary");
    if (type == QPDFTokenizer::tt_bad || type == QPDFTokenizer::tt_eof) unreadable(description + " does not parse");
    if (depth == 1 && type == QPDFTokenizer::tt_name && token.getValue() == "/Kids") {
      // Only a key can come before an array's opening at the dictionary's own level.
      token = tokenizer.readToken(input, description);
      if (token.getType() == QPDFTokenizer::tt_array_open) {
        // Made before the first kid is read, so an empty array gives an empty list, distinct from
        // no array at all.
        kids.emplace();
        while ((token = tokenizer.readToken(input, description)).getType() != QPDFTokenizer::tt_array_close) {
          const QPDFTokenizer::Token generation = tokenizer.readToken(input, description);
          // Also ends the loop when the text runs out, as the end-of-file token is no integer.
          if (!token.isInteger() || !generation.isInteger() || !tokenizer.readToken(input, description).isWord("R")) {
            unreadable(description + " has a kid that is no reference");
          }
          kids->emplace_back(numberOf(token), numberOf(generation));
        }
        // Both the key and the whole array are used up by now, so nothing is added to the text and
        // `depth` stays 1.
        continue;
      }
      // /Kids isn't an array here, so the key goes back and its value, already in `token`, is
      // copied below like other tokens.
      text += " /Kids";
    }
    if (token.getType() == QPDFTokenizer::tt_dict_open || token.getType() == QPDFTokenizer::tt_array_open) ++depth;
    if (token.getType() == QPDFTokenizer::tt_dict_close || token.getType() == QPDFTokenizer::tt_array_close) --depth;
    // The space keeps neighbouring tokens apart, and the raw value keeps strings and names spelled
    // as in the file, so the text parses to the same values.
    text += ' ';
    text += token.getRawValue();
  } while (depth > 0);
  // Text from an object stream has no "endobj". In the file, this also refuses a stream, whose
  // dictionary is followed by "stream".
  if (input == file_ && !tokenizer.readToken(input, description).isWord("endobj")) {
    unreadable(description + " without endobj");
  }
  const std::size_t warnings = into.numWarnings();
  QPDFObjectHandle object = QPDFObjectHandle::parse(&into, text, description);
  if (into.numWarnings() != warnings) unreadable(description + " does not parse");
  into.replaceObject(id, object);
  return into.getObject(id);
}

// Holds the index by reference, so the index must outlive it.
FileObjects::FileObjects(ObjectIndex& index) : index_(index), document_(newDocument()) {}

// Warnings are suppressed, not lost: qpdf still counts them, and the readers rely on that count.
std::unique_ptr<QPDF> newDocument() {
  auto document = std::make_unique<QPDF>();
  document->setSuppressWarnings(true);
  // qpdf goes through every object it holds, reading what each refers to, the first time it
  // numbers a new one: done now, there is nothing to go through.
  document->getObjectCount();
  return document;
}

// An object already read, or set by `put`, comes from the document, so changes made to it there
// are kept.
QPDFObjectHandle FileObjects::get(QPDFObjGen id) {
  if (!read_.insert(id).second) return document_->getObject(id);
  return index_.read(*document_, id);
}

// Reads the file each time, because `kids` can't be had from the document. What the document held
// as `id` is replaced, and a later `get` gives the dictionary without the /Kids array.
QPDFObjectHandle FileObjects::getNode(QPDFObjGen id, std::optional<std::vector<QPDFObjGen>>& kids) {
  read_.insert(id);
  return index_.readNode(*document_, id, kids);
}

// Follows this one reference; those inside the object stay as they are until asked for.
QPDFObjectHandle FileObjects::resolved(QPDFObjectHandle value) {
  return value.isIndirect() ? get(value.getObjGen()) : value;
}

// Marking the number as read keeps a later `get` from putting the file's object over this value.
void FileObjects::put(QPDFObjGen id, QPDFObjectHandle value) {
  read_.insert(id);
  document_->replaceObject(id, value);
}

}  // namespace autotallix
