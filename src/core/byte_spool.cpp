/*
 * Collects bytes through a 64 KiB buffer into a temporary file without a name and plays them back
 * from the first byte. Appending keeps the count and checksum current and writes the buffer out
 * when the next piece would overfill it. Playback first writes out what is still buffered, then
 * reads by offset, so it can be repeated.
 */
#include "core/byte_spool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <zlib.h>

#include "core/error.hpp"

namespace autotallix {

namespace {

constexpr std::size_t kPiece = 64 * 1024;

std::string temporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

}  // namespace

ByteSpool::ByteSpool()
    : folder_(temporaryFolder()), crc_(static_cast<std::uint32_t>(::crc32_z(0, nullptr, 0))) {
  // A file without a name: nothing is left behind, however the process ends.
  fd_ = ::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // EISDIR belongs here because a kernel that does not know O_TMPFILE sees only a folder opened
  // for writing. Other errors, such as EACCES, go straight to the throw below.
  if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without such files: a named one, its name removed at once.
    std::string name = folder_ + "/.atx-spool-XXXXXX";
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ >= 0) ::unlink(name.c_str());
  }
  if (fd_ < 0) throw fileError(errno, "Unable to create a temporary file in", folder_);
  buffer_.reserve(kPiece);
}

ByteSpool::~ByteSpool() { ::close(fd_); }

void ByteSpool::append(std::string_view data) {
  crc_ = static_cast<std::uint32_t>(::crc32_z(crc_, reinterpret_cast<const Bytef*>(data.data()), data.size()));
  size_ += data.size();
  // What is held goes out first, which keeps the bytes in order and the buffer within kPiece: with
  // 60,000 bytes held and 10,000 coming, 70,000 is over 65,536, so the 60,000 are written before
  // the new ones are added.
  if (buffer_.size() + data.size() > kPiece) flush();
  if (data.size() >= kPiece) {
    // Nothing held is lost by this assignment: a piece of at least kPiece bytes either forced the
    // flush above or met an empty buffer.
    buffer_ = data;  // a large piece goes out on its own
    flush();
    buffer_.reserve(kPiece);
    return;
  }
  buffer_ += data;
}

void ByteSpool::flush() {
  std::string_view rest = buffer_;
  while (!rest.empty()) {
    const ssize_t put = ::write(fd_, rest.data(), rest.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw fileError(put < 0 ? errno : ENOSPC, "Unable to write a temporary file in", folder_);
    rest.remove_prefix(static_cast<std::size_t>(put));
  }
  buffer_.clear();
}

void ByteSpool::forEachPiece(const std::function<void(std::string_view)>& take) {
  flush();
  std::vector<char> piece(kPiece);
  for (std::uint64_t at = 0; at < size_;) {
    // pread leaves the descriptor's own offset at the end of the file, where the next flush goes
    // on writing.
    const ssize_t got = ::pread(fd_, piece.data(), piece.size(), static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw fileError(got < 0 ? errno : EIO, "Unable to read a temporary file in", folder_);
    take(std::string_view(piece.data(), static_cast<std::size_t>(got)));
    at += static_cast<std::uint64_t>(got);
  }
}

}  // namespace autotallix
