/*
 * Holds the source open and copies it in two steps: the constructor writes and finishes a
 * temporary file, and publish() gives it its final name. path_ and kept_ decide what the
 * destructor removes, so keep() belongs after whatever must succeed along with the copy.
 */
#include "library/library_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "core/crash_point.hpp"
#include "core/error.hpp"
#include "core/file_names.hpp"
#include "core/safe_file.hpp"

namespace autotallix {
namespace {

void copyAll(int from, int to, const std::string& source, const std::string& target) {
  std::vector<char> buffer(1 << 17);
  off_t offset = 0;
  while (true) {
    // Reading at an explicit offset leaves the descriptor's position alone, so another copy of the
    // same source also starts at byte 0.
    const ssize_t got = ::pread(from, buffer.data(), buffer.size(), offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw fileError(errno, "Cannot read", source);
    }
    if (got == 0) return;
    offset += got;
    // write() may take less than it is given: of 131072 bytes 100000 may go first and the other
    // 31072 in the next round.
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
  // Looks at the open descriptor, not the path, so the answer holds for the very file that is read
  // later.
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
  // "a.tar.gz" gives "gz"; "a." gives "".
  return dot == std::string::npos ? std::string() : file.substr(dot + 1);
}

LibraryCopy::LibraryCopy(const SourceFile& source, const std::string& folder) : folder_(folder) {
  // Leftovers of filings that were killed while copying go first.
  sweepStaleTemporaries(folder);
  temporary_ = std::make_unique<TemporaryFile>(folder, source.name());
  copyAll(source.descriptor(), temporary_->descriptor(), source.path(), temporary_->path());
  temporary_->finish();
  crashPoint("copy.written");
}

void LibraryCopy::publish(const std::string& name) {
  const std::string path = folder_ + "/" + name;
  temporary_->publishReplacing(path);
  // Set only after the publishing succeeded: if it throws, path_ stays empty and the destructor
  // unlinks nothing.
  path_ = path;
}

LibraryCopy::~LibraryCopy() {
  if (!kept_ && !path_.empty()) ::unlink(path_.c_str());
}

}  // namespace autotallix
