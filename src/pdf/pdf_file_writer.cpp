/*
 * Writes a PDF front to back through one buffer, noting where each object starts so that finish
 * can write the cross-reference table. Numbers come from reserve, and an object's bytes may follow
 * later and in another order. position_ counts the bytes of the file so far, those still in the
 * buffer included, so code that bypasses write must advance it itself. finish comes last: it
 * writes the table and trailer and empties the buffer.
 */
#include "pdf/pdf_file_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <random>

#include "core/error.hpp"
#include "pdf/pdf_toolkit.hpp"

namespace autotallix {

namespace {
constexpr std::size_t kBufferSize = 1 << 20;
constexpr std::uint64_t kWritebackBytes = 4 << 20;  // written data handed to the disk in steps of this
}

// The header goes out first, which also means that no object can start at offset 0.
PdfFileWriter::PdfFileWriter(int fd, std::string name, std::string_view version)
    : fd_(fd), name_(std::move(name)), buffer_(new char[kBufferSize]) {
  write("%PDF-");
  write(version);
  write("\n%\xE2\xE3\xCF\xD3\n");
}

// Object numbers start at 1, so number n has its offset at index n - 1. The 0 stored here means
// "not written yet", which finish checks.
int PdfFileWriter::reserve() {
  offsets_.push_back(0);
  return static_cast<int>(offsets_.size());
}

void PdfFileWriter::fail(int error) const {
  throw RuntimeError(pdf_result::OutputNotWritten, "Unable to write \"" + name_ + "\": " + std::strerror(error));
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped; a call
// interrupted by a signal is repeated. position_ and used_ are left to the callers.
void PdfFileWriter::writeOut(const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t wrote = ::write(fd_, data + done, size - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    done += static_cast<std::size_t>(wrote);
  }
}

void PdfFileWriter::flush() {
  writeOut(buffer_.get(), used_);
  used_ = 0;
}

void PdfFileWriter::write(std::string_view data) {
  // Buffered bytes go out before data too large for the buffer is written directly, which keeps
  // the file in order.
  if (used_ + data.size() > kBufferSize) flush();
  if (data.size() >= kBufferSize) {
    writeOut(data.data(), data.size());
  } else {
    std::memcpy(buffer_.get() + used_, data.data(), data.size());
    used_ += data.size();
  }
  position_ += data.size();
}

void PdfFileWriter::begin(int number) {
  // Must come before the write, which moves position_ on. A number that reserve did not give makes
  // at() throw.
  offsets_.at(static_cast<std::size_t>(number - 1)) = position_;
  write(std::to_string(number) + " 0 obj\n");
}

void PdfFileWriter::object(int number, std::string_view body) {
  begin(number);
  write(body);
  write("\nendobj\n");
}

void PdfFileWriter::stream(int number, std::string_view dictionary, std::string_view data) {
  begin(number);
  write("<<");
  write(dictionary);
  write(" /Length " + std::to_string(data.size()) + " >>\nstream\n");
  write(data);
  write("\nendstream\nendobj\n");
}

void PdfFileWriter::streamFromFile(int number, std::string_view dictionary, int fromFd, std::uint64_t offset,
                                   std::uint64_t length) {
  begin(number);
  write("<<");
  write(dictionary);
  write(" /Length " + std::to_string(length) + " >>\nstream\n");
  // Below 256 KiB the piece goes through the buffer; from there on the kernel is asked to copy it.
  if (length < kBufferSize / 4) {
    // Small pieces (strips of a few rows) are read straight into the buffer: one read, no
    // extra write.
    if (used_ + length > kBufferSize) flush();
    std::size_t done = 0;
    while (done < length) {
      const ssize_t got = ::pread(fromFd, buffer_.get() + used_ + done, length - done,
                                  static_cast<off_t>(offset + done));
      if (got <= 0) throw RuntimeError(pdf_result::InvalidTiff, "The TIFF ends inside a strip");
      done += static_cast<std::size_t>(got);
    }
    // Counted once the whole piece has been read, so a failed read leaves no part of it in the
    // buffer's count.
    used_ += length;
    position_ += length;
    write("\nendstream\nendobj\n");
    return;
  }
  // copy_file_range writes at the descriptor's own position, so the buffered dictionary must be in
  // the file before it.
  flush();
  auto from = static_cast<off_t>(offset);
  std::uint64_t remaining = length;
  while (remaining > 0) {
    // The call moves `from` on by what it copied, so the fallback below can take over in the
    // middle of a piece. That fallback uses pread, which does not, and adds to `from` itself.
    const ssize_t copied = ::copy_file_range(fromFd, &from, fd_, nullptr, remaining, 0);
    if (copied > 0) {
      remaining -= static_cast<std::uint64_t>(copied);
      continue;
    }
    if (copied == 0) throw RuntimeError(pdf_result::InvalidTiff, "The TIFF ends inside a strip");
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) fail(errno);
    // No kernel copy between these files: through the buffer, a buffer's worth at a time.
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kBufferSize));
    const ssize_t got = ::pread(fromFd, buffer_.get(), piece, from);
    if (got <= 0) throw RuntimeError(pdf_result::InvalidTiff, "The TIFF ends inside a strip");
    // The buffer is empty here, so it can carry the piece: flush writes the bytes just read and
    // resets used_.
    used_ = static_cast<std::size_t>(got);
    flush();
    from += got;
    remaining -= static_cast<std::uint64_t>(got);
  }
  // Neither the kernel copy nor flush touches position_, so the whole length is added once.
  position_ += length;
  write("\nendstream\nendobj\n");
  startWriteback();
}

void PdfFileWriter::startWriteback() {
  // The disk starts on what is written while the rest is made, so that the closing fsync waits
  // for the last pages only. A hint: where the system cannot, the fsync does it all.
  if (position_ - writtenBack_ < kWritebackBytes) return;
  ::sync_file_range(fd_, static_cast<off_t>(writtenBack_), static_cast<off_t>(position_ - used_ - writtenBack_),
                    SYNC_FILE_RANGE_WRITE);
  writtenBack_ = position_ - used_;
}

void PdfFileWriter::beginStream(int number, std::string_view dictionary) {
  // The length is unknown until the data ends, so the dictionary points to an object of its own:
  // if reserve gives 8, it says "/Length 8 0 R". One stream can be open at a time, and until
  // endStream nothing but streamData may write, or the length would count foreign bytes.
  openLength_ = reserve();
  begin(number);
  write("<<");
  write(dictionary);
  write(" /Length " + std::to_string(openLength_) + " 0 R >>\nstream\n");
  openStart_ = position_;
}

void PdfFileWriter::streamData(std::string_view data) { write(data); }

void PdfFileWriter::endStream() {
  // Taken before the closing keywords are written, as they are not part of the data.
  const std::uint64_t length = position_ - openStart_;
  write("\nendstream\nendobj\n");
  object(openLength_, std::to_string(length));
  openLength_ = 0;
}

void PdfFileWriter::finish(int root) {
  const std::uint64_t xref = position_;
  // The extra entry is object 0, the head of the free list, so two objects give "0 3".
  write("xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n");
  char entry[32];
  for (const std::uint64_t offset : offsets_) {
    if (offset == 0) throw RuntimeError(pdf_result::OutputNotWritten, "Incomplete PDF \"" + name_ + "\"");
    // An entry must be exactly 20 bytes, as readers find it by multiplying: offset 15 becomes
    // "0000000015 00000 n " and a newline.
    std::snprintf(entry, sizeof entry, "%010llu 00000 n \n", static_cast<unsigned long long>(offset));
    write(entry);
  }
  // A file identifier of random bytes: two writes of one TIFF are still two documents.
  std::random_device random;
  std::string id;
  for (int i = 0; i < 4; ++i) {
    std::snprintf(entry, sizeof entry, "%08x", static_cast<unsigned>(random()));
    id += entry;
  }
  write("trailer\n<< /Size " + std::to_string(offsets_.size() + 1) + " /Root " + std::to_string(root) +
        " 0 R /ID [<" + id + "> <" + id + ">] >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
  flush();
}

}  // namespace autotallix
