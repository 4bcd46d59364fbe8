#include "pdf/replacement_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/error.hpp"
#include "core/file_names.hpp"

namespace autotallix {

ReplacementFile::ReplacementFile(std::string target) : target_(std::move(target)) {
  std::string pattern = folderOf(target_) + "/." + bareFileName(target_) + ".XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) throw fileError(errno, "Unable to create a file beside", target_);
  // mkostemp gives 0600; a finished PDF gets the permissions of an ordinarily created file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  file_ = ::fdopen(fd, "w+b");
  if (file_ == nullptr) {
    const int error = errno;
    ::close(fd);
    ::unlink(pattern.c_str());
    throw fileError(error, "Unable to open", pattern);
  }
  tempPath_ = std::move(pattern);
}

ReplacementFile::~ReplacementFile() {
  if (file_ != nullptr) {
    std::fclose(file_);
    ::unlink(tempPath_.c_str());
  }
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
  if (std::fflush(file_) != 0) {
    const int error = errno;
    ::close(in);
    throw fileError(error, "Unable to write", target_);
  }
  const int out = ::fileno(file_);
  off_t remaining = info.st_size;
  while (remaining > 0) {
    const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(remaining), 0);
    if (copied > 0) {
      remaining -= copied;
      continue;
    }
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
        throw fileError(error, "Unable to write", target_);
      }
    }
    break;
  }
  ::close(in);
  // The stdio stream's position must follow what the kernel appended.
  std::fseek(file_, 0, SEEK_END);
}

void ReplacementFile::commit() {
  if (std::fflush(file_) != 0 || ::fsync(::fileno(file_)) != 0) {
    throw fileError(errno, "Unable to write", target_);
  }
  if (std::fclose(file_) != 0) {
    file_ = nullptr;
    ::unlink(tempPath_.c_str());
    throw fileError(errno, "Unable to write", target_);
  }
  file_ = nullptr;
  if (::rename(tempPath_.c_str(), target_.c_str()) != 0) {
    const int error = errno;
    ::unlink(tempPath_.c_str());
    throw fileError(error, "Unable to replace", target_);
  }
}

}  // namespace autotallix
