/*
 * Collects a file's new content in a temporary file and puts it in the target's place on commit.
 * Both constructors end in `openStream`, which lays a stdio stream over that file, and `write` and
 * `appendFileContent` add to it in call order. `commit` comes last and once, since it closes the
 * stream that the writers need.
 */
#include "pdf/replacement_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/error.hpp"
#include "core/file_names.hpp"
#include "core/safe_file.hpp"

namespace autotallix {

// `target_` is declared before `temporary_` and so is set first, which lets the temporary file
// take its folder and name from it.
ReplacementFile::ReplacementFile(std::string target)
    : target_(std::move(target)),
      temporary_(std::make_unique<TemporaryFile>(folderOf(target_), bareFileName(target_))) {
  openStream();
}

ReplacementFile::ReplacementFile(const std::string& path, InPlace)
    : inPlace_(std::make_unique<InPlaceReplacement>(path)) {
  target_ = inPlace_->target();
  openStream();
}

std::unique_ptr<ReplacementFile> ReplacementFile::inPlace(const std::string& path) {
  return std::unique_ptr<ReplacementFile>(new ReplacementFile(path, InPlace{}));
}

void ReplacementFile::openStream() {
  // The stream writes through a descriptor of its own; the temporary file keeps the one it
  // syncs when it is published.
  const int fd = ::dup(file()->descriptor());
  // With `fdopen`, mode "w" does not truncate the file.
  file_ = fd < 0 ? nullptr : ::fdopen(fd, "w+b");
  if (file_ == nullptr) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    throw fileError(error, "Unable to open", file()->path());
  }
}

// Just one of the two owners is set, depending on the constructor used.
TemporaryFile* ReplacementFile::file() const noexcept {
  return inPlace_ ? &inPlace_->file() : temporary_.get();
}

const std::string& ReplacementFile::temporaryPath() const noexcept { return file()->path(); }

ReplacementFile::~ReplacementFile() {
  if (file_ != nullptr) std::fclose(file_);
}

void ReplacementFile::write(std::string_view data) {
  if (!data.empty() && std::fwrite(data.data(), 1, data.size(), file_) != data.size()) {
    throw fileError(errno, "Unable to write", target_);
  }
}

void ReplacementFile::appendFileContent(const std::string& path) {
  const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw fileError(errno, "Unable to open", path);
  struct stat info {};
  ::fstat(in, &info);
  // Bytes still in the stdio buffer must reach the file before the descriptor is written directly,
  // or they would land after the copied content.
  if (std::fflush(file_) != 0) {
    const int error = errno;
    ::close(in);
    throw fileError(error, "Unable to write", target_);
  }
  const int out = ::fileno(file_);
  off_t remaining = info.st_size;
  while (remaining > 0) {
    // Null offsets make the call use and advance both descriptors' own positions. If 60 of 100
    // bytes are copied before it fails, the buffer loop below carries on at byte 60.
    const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(remaining), 0);
    if (copied > 0) {
      remaining -= copied;
      continue;
    }
    // The source ended before the size read above; without this the loop would never finish.
    if (copied == 0) break;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
      const int error = errno;
      ::close(in);
      throw fileError(error, "Unable to write", target_);
    }
    // No kernel copy between these files: copy through a buffer.
    char buffer[1 << 16];
    ssize_t got;
    while ((got = ::read(in, buffer, sizeof buffer)) > 0) {
      if (::write(out, buffer, static_cast<size_t>(got)) != got) {
        const int error = errno;
        ::close(in);
        throw fileError(error == 0 ? ENOSPC : error, "Unable to write", target_);
      }
    }
    break;
  }
  ::close(in);
  // The stdio stream's position must follow what the kernel appended.
  std::fseek(file_, 0, SEEK_END);
}

void ReplacementFile::commit() {
  const bool flushed = std::fflush(file_) == 0;
  // Saved at once, as `fclose` may overwrite `errno`.
  const int error = errno;
  std::fclose(file_);
  // Keeps the destructor from closing the stream again, also when the lines below throw.
  file_ = nullptr;
  if (!flushed) throw fileError(error, "Unable to write", target_);
  if (inPlace_) {
    inPlace_->commit();
  } else {
    temporary_->publishReplacing(target_);
  }
}

}  // namespace autotallix
