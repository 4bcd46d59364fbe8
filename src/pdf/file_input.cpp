/*
 * Serves qpdf's reads from an 8 KiB window filled by pread at position_, so the descriptor's own
 * offset is neither used nor moved. Seeking only changes position_; the next read finds out
 * whether the window still covers it, and refills it from there if not.
 */
#include "pdf/file_input.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace autotallix {

namespace {
// Objects and page contents are small: a small window copies little for each. Reads of more
// (stream data) go past it.
constexpr std::size_t kWindow = 8 * 1024;
}

FileInput::FileInput(int fd, qpdf_offset_t size, std::string name)
    : fd_(fd), size_(size), name_(std::move(name)), window_(kWindow) {}

std::size_t FileInput::available() {
  if (position_ >= windowStart_ && position_ < windowStart_ + static_cast<qpdf_offset_t>(windowLength_)) {
    return windowLength_ - static_cast<std::size_t>(position_ - windowStart_);
  }
  if (position_ >= size_) return 0;
  ssize_t got;
  do {
    // A signal can interrupt the read before any byte arrives; it is then simply repeated.
    got = ::pread(fd_, window_.data(), window_.size(), static_cast<off_t>(position_));
  } while (got < 0 && errno == EINTR);
  if (got < 0) throw std::runtime_error(name_ + ": " + std::strerror(errno));
  windowStart_ = position_;
  windowLength_ = static_cast<std::size_t>(got);
  return windowLength_;
}

// Takes what the window holds first, then reads large remainders straight into the buffer. With
// 3000 bytes in the window and 20000 asked for, 3000 are copied and 17000 read directly. A return
// below length means the end of the data was reached.
size_t FileInput::read(char* buffer, size_t length) {
  // qpdf takes the start of the last read from last_offset, which InputSource leaves to its
  // subclasses to set.
  last_offset = position_;
  std::size_t done = 0;
  while (done < length) {
    if (length - done >= kWindow && !(position_ >= windowStart_ &&
                                      position_ < windowStart_ + static_cast<qpdf_offset_t>(windowLength_))) {
      const ssize_t got = ::pread(fd_, buffer + done, length - done, static_cast<off_t>(position_));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw std::runtime_error(name_ + ": " + std::strerror(errno));
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
      position_ += got;
      continue;
    }
    const std::size_t here = available();
    if (here == 0) break;
    const std::size_t take = std::min(here, length - done);
    std::memcpy(buffer + done, window_.data() + (position_ - windowStart_), take);
    done += take;
    position_ += static_cast<qpdf_offset_t>(take);
  }
  return done;
}

qpdf_offset_t FileInput::findAndSkipNextEOL() {
  // As qpdf's own file source: the offset of the next end of line, and the position after it
  // and every CR and LF that follow.
  while (true) {
    const std::size_t here = available();
    if (here == 0) return position_;
    const char* start = window_.data() + (position_ - windowStart_);
    const char* end = start + here;
    const char* eol = std::find_if(start, end, [](char c) { return c == '\r' || c == '\n'; });
    position_ += eol - start;
    // No line end in this window: position_ now stands just behind it, so available() loads the
    // next one.
    if (eol == end) continue;
    // For "ab\r\n\ncd" read from 0, the result is 2 and position_ ends at 5.
    const qpdf_offset_t result = position_;
    while (true) {
      const std::size_t rest = available();
      if (rest == 0) return result;
      const char c = window_[static_cast<std::size_t>(position_ - windowStart_)];
      if (c != '\r' && c != '\n') return result;
      ++position_;
    }
  }
}

void FileInput::seek(qpdf_offset_t offset, int whence) {
  qpdf_offset_t target = offset;
  if (whence == SEEK_CUR) target += position_;
  if (whence == SEEK_END) target += size_;
  // A target behind the end is allowed; available() then reports no bytes.
  if (target < 0) throw std::runtime_error(name_ + ": seek before the start of the file");
  position_ = target;
}

// The character itself is not needed, as the file still holds it; stepping back is enough.
void FileInput::unreadCh(char) {
  if (position_ > 0) --position_;
}

}  // namespace autotallix
