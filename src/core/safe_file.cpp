#include "core/safe_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "core/crash_point.hpp"
#include "core/error.hpp"
#include "core/file_append.hpp"
#include "core/file_names.hpp"

namespace autotallix {
namespace {

constexpr std::string_view kTemporarySuffix = ".atx-tmp";

std::string inFolder(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Gives `from` the name `to` only while nothing has it; 0, or an errno (EEXIST: taken).
int renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  // No RENAME_NOREPLACE on this file system: a hard link is just as exclusive.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
  // Neither (vfat and the like): claim the name with an empty file, then rename over it. Only
  // here can a crash leave an empty file under the name.
  const int claim = openNewFile(to, O_WRONLY);
  if (claim < 0) return errno;
  ::close(claim);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int error = errno;
    ::unlink(to.c_str());
    return error;
  }
  return 0;
}

bool processExists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

int openNewFile(const std::string& path, int flags, mode_t mode) {
  return ::open(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

int openNoFollow(const std::string& path, int flags) {
  return ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
}

void syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw fileError(errno, "Unable to open the folder", folder);
  // Some file systems (tmpfs is one) cannot sync a folder and need not: EINVAL is no failure.
  if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
    const int error = errno;
    ::close(fd);
    throw fileError(error, "Unable to sync the folder", folder);
  }
  ::close(fd);
}

std::string temporaryName(const std::string& finalName, unsigned serial) {
  return "." + finalName + "." + std::to_string(::getpid()) + "." + std::to_string(serial) +
         std::string(kTemporarySuffix);
}

pid_t temporaryOwner(const std::string& name) {
  if (name.size() <= kTemporarySuffix.size() + 4 || name[0] != '.' ||
      name.compare(name.size() - kTemporarySuffix.size(), kTemporarySuffix.size(), kTemporarySuffix) != 0) {
    return 0;
  }
  // ".<final>.<pid>.<n>" before the suffix: the two last dot-separated fields are numbers.
  const std::string body = name.substr(0, name.size() - kTemporarySuffix.size());
  const auto serialDot = body.rfind('.');
  if (serialDot == std::string::npos || serialDot == 0) return 0;
  const auto pidDot = body.rfind('.', serialDot - 1);
  if (pidDot == std::string::npos || pidDot == 0) return 0;
  const std::string serial = body.substr(serialDot + 1);
  const std::string pid = body.substr(pidDot + 1, serialDot - pidDot - 1);
  const auto digits = [](const std::string& text) {
    return !text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string::npos;
  };
  if (!digits(serial) || !digits(pid)) return 0;
  const unsigned long value = std::strtoul(pid.c_str(), nullptr, 10);
  if (value == 0 || value > static_cast<unsigned long>(std::numeric_limits<pid_t>::max())) return 0;
  return static_cast<pid_t>(value);
}

std::string finalNameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string folderPart = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = path.substr(folderPart.size());
  while (temporaryOwner(name) != 0) {
    // ".<final>.<pid>.<n>.atx-tmp": the final name is what stands before the two numbers.
    const std::string body = name.substr(1, name.size() - 1 - kTemporarySuffix.size());
    name = body.substr(0, body.rfind('.', body.rfind('.') - 1));
  }
  return folderPart + name;
}

int sweepStaleTemporaries(const std::string& folder) {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return 0;
  const pid_t self = ::getpid();
  int removed = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const pid_t owner = temporaryOwner(entry->d_name);
    if (owner == 0 || owner == self || processExists(owner)) continue;
    // Only ordinary files: a folder or a link of such a name is not ours.
    struct stat info {};
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
      continue;
    }
    // An append the process did not finish is undone before its journal goes.
    undoInterruptedAppend(::dirfd(dir.get()), entry->d_name);
    if (::unlinkat(::dirfd(dir.get()), entry->d_name, 0) == 0) ++removed;
  }
  return removed;
}

namespace {

constexpr long kLastNumber = std::numeric_limits<std::int16_t>::max();

// The numbers n of the entries `stem`_n`ext` in the stem's folder that are `takenBy`'s kind,
// read in one pass: with thousands of numbered names taken, one probe of each would cost far
// more. An entry whose kind the folder does not tell is left to the probe.
std::vector<bool> takenNumbers(const std::string& stem, const std::string& ext, TakenBy takenBy) {
  std::vector<bool> taken(kLastNumber + 1, false);
  const std::string folder = stem.find('/') == std::string::npos ? "." : folderOf(stem);
  const std::string prefix = bareFileName(stem) + "_";
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return taken;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name(entry->d_name);
    if (name.size() <= prefix.size() + ext.size() || name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - ext.size()) != ext) {
      continue;
    }
    const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - ext.size());
    // Decimal without leading zeros, as the names are made.
    if (digits.size() > 5 || digits[0] == '0' || digits.find_first_not_of("0123456789") != std::string_view::npos) {
      continue;
    }
    const long n = std::strtol(std::string(digits).c_str(), nullptr, 10);
    if (n > kLastNumber) continue;
    const bool refused = takenBy == TakenBy::AnyEntry ? entry->d_type != DT_UNKNOWN : entry->d_type == DT_REG;
    if (refused) taken[static_cast<std::size_t>(n)] = true;
  }
  return taken;
}

}  // namespace

NoFreeName::NoFreeName(const std::string& stem, const std::string& ext)
    : RuntimeError(err::Overflow, "No free name is left: \"" + stem + ext + "\" and \"" + bareFileName(stem) + "_1" +
                                      ext + "\" to \"" + bareFileName(stem) + "_" + std::to_string(kLastNumber) + ext +
                                      "\" are all taken") {}

std::string takeFreeName(const std::string& stem, const std::string& ext,
                         const std::function<bool(const std::string&)>& take, TakenBy takenBy) {
  if (take(stem + ext)) return stem + ext;
  const std::vector<bool> taken = takenNumbers(stem, ext, takenBy);
  for (long n = 1; n <= kLastNumber; ++n) {
    if (taken[static_cast<std::size_t>(n)]) continue;
    const std::string candidate = stem + "_" + std::to_string(n) + ext;
    if (take(candidate)) return candidate;
  }
  throw NoFreeName(stem, ext);
}

// --- TemporaryFile ---------------------------------------------------------------------------

TemporaryFile::TemporaryFile(const std::string& folder, const std::string& finalName, mode_t mode)
    : folder_(folder) {
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0;; ++attempt) {
    path_ = inFolder(folder, temporaryName(finalName, serial++));
    fd_ = openNewFile(path_, O_RDWR, mode);
    if (fd_ >= 0) return;
    // A name of this process taken already (by a file a test planted, say): the next serial.
    if (errno != EEXIST || attempt > 100) {
      const int error = errno;
      throw fileError(error, "Unable to create a file beside", inFolder(folder, finalName));
    }
  }
}

TemporaryFile::~TemporaryFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!published_) ::unlink(path_.c_str());
}

void TemporaryFile::write(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = ::write(fd_, bytes, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      throw fileError(errno, "Unable to write", path_);
    }
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
}

void TemporaryFile::finish() {
  if (fd_ < 0) return;
  if (::fsync(fd_) != 0) throw fileError(errno, "Unable to write", path_);
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) throw fileError(errno, "Unable to write", path_);
}

void TemporaryFile::publishReplacing(const std::string& target) {
  finish();
  crashPoint("publish");
  if (::rename(path_.c_str(), target.c_str()) != 0) throw fileError(errno, "Unable to replace", target);
  published_ = true;
  syncFolder(folderOf(target));
}

bool TemporaryFile::publishNew(const std::string& target) {
  finish();
  crashPoint("publish");
  const int error = renameNoReplace(path_, target);
  if (error == EEXIST) return false;
  if (error != 0) throw fileError(error, "Unable to create", target);
  published_ = true;
  syncFolder(folderOf(target));
  return true;
}

std::string TemporaryFile::publishUnderFreeName(const std::string& stem, const std::string& ext) {
  return takeFreeName(stem, ext, [this](const std::string& name) { return publishNew(name); }, TakenBy::AnyEntry);
}

// --- in-place replacement --------------------------------------------------------------------

std::string followLinks(const std::string& path) {
  std::string current = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) throw fileError(errno, "Unable to open", path);
    if (!S_ISLNK(info.st_mode)) return current;
    std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
    const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
    if (length < 0) throw fileError(errno, "Unable to open", path);
    target.resize(static_cast<std::size_t>(length));
    current = (!target.empty() && target[0] == '/') ? target : inFolder(folderOf(current), target);
  }
  throw fileError(ELOOP, "Unable to open", path);
}

InPlaceReplacement::InPlaceReplacement(const std::string& path)
    : target_(followLinks(path)), file_(folderOf(target_), bareFileName(target_), 0600) {
  struct stat info {};
  if (::stat(target_.c_str(), &info) != 0) throw fileError(errno, "Unable to open", target_);
  if (!S_ISREG(info.st_mode)) throw fileError(EISDIR, "Unable to replace", target_);
  // Owner and group first: a change of owner clears the set-id bits that the mode then sets.
  // A process may give a file only its own user and one of its groups; what it may not give
  // stays the process's own.
  if (::fchown(file_.descriptor(), info.st_uid, info.st_gid) != 0) {
    [[maybe_unused]] const int ignored = ::fchown(file_.descriptor(), static_cast<uid_t>(-1), info.st_gid);
  }
  if (::fchmod(file_.descriptor(), info.st_mode & 07777) != 0) throw fileError(errno, "Unable to write", file_.path());
}

void InPlaceReplacement::commit() { file_.publishReplacing(target_); }

}  // namespace autotallix
