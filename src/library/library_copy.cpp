#include "library/library_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <utility>
#include <cerrno>
#include <vector>

#include "core/error.hpp"
#include "core/file_names.hpp"

namespace autotallix {
namespace {

// Closes a descriptor and removes the temporary file unless it was renamed into place.
struct TemporaryFile {
  std::string path;
  int fd = -1;
  ~TemporaryFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

void copyAll(int from, int to, const std::string& source, const std::string& target) {
  std::vector<char> buffer(1 << 17);
  off_t offset = 0;
  while (true) {
    const ssize_t got = ::pread(from, buffer.data(), buffer.size(), offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw fileError(errno, "Cannot read", source);
    }
    if (got == 0) return;
    offset += got;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        throw fileError(errno, "Cannot write", target);
      }
      done += put;
    }
  }
}

}  // namespace

SourceFile::SourceFile(const std::string& path) : path_(path) {
  if (path.empty()) throw fileError(ENOENT, "Cannot find the file", path);
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw fileError(errno, "Cannot find the file", path);
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    throw RuntimeError(err::FileNotFound, "Cannot find the file \"" + path + "\": not a file");
  }
}

SourceFile::~SourceFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string SourceFile::name() const { return bareFileName(path_); }

std::string SourceFile::extension() const {
  const std::string file = name();
  const auto dot = file.find_last_of('.');
  return dot == std::string::npos ? std::string() : file.substr(dot + 1);
}

LibraryCopy::LibraryCopy(const SourceFile& source, const std::string& folder,
                         const std::string& name)
    : path_(folder + "/" + name) {
  static std::atomic<unsigned> counter{0};
  TemporaryFile temporary;
  // A hidden name of this process's own; 0666 lets the umask decide who else may read it.
  for (int attempt = 0; temporary.fd < 0; ++attempt) {
    temporary.path = folder + "/." + name + "." + std::to_string(::getpid()) + "." +
                     std::to_string(counter++) + ".tmp";
    temporary.fd = ::open(temporary.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (temporary.fd < 0 && (errno != EEXIST || attempt > 100)) {
      const int error = errno;
      temporary.path.clear();
      throw fileError(error, "Cannot copy the file into", folder);
    }
  }
  copyAll(source.descriptor(), temporary.fd, source.path(), temporary.path);
  if (::fsync(temporary.fd) != 0) throw fileError(errno, "Cannot write", temporary.path);
  if (::close(std::exchange(temporary.fd, -1)) != 0) {
    throw fileError(errno, "Cannot write", temporary.path);
  }
  if (::rename(temporary.path.c_str(), path_.c_str()) != 0) {
    throw fileError(errno, "Cannot copy the file to", path_);
  }
  temporary.path.clear();
}

LibraryCopy::~LibraryCopy() {
  if (!kept_) ::unlink(path_.c_str());
}

}  // namespace autotallix
