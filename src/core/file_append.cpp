/*
 * Appends the bytes of a ByteSpool to an existing file in such a way that an unfinished append can
 * be taken back. The constructor checks and locks the file and writes a journal beside it; write
 * then adds the bytes after the old end, and commit syncs them before it drops the journal.
 * Without a commit the destructor cuts the file back to its old size. After a crash,
 * undoInterruptedAppend does this from the journal.
 */
#include "core/file_append.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <zlib.h>

#include "core/byte_spool.hpp"
#include "core/crash_point.hpp"
#include "core/error.hpp"
#include "core/file_names.hpp"
#include "core/safe_file.hpp"

namespace autotallix {

namespace {

constexpr const char* kJournalMagic = "atx-append 1";

FileIdentity identityOfStat(const struct stat& info) {
  FileIdentity identity;
  identity.device = info.st_dev;
  identity.inode = info.st_ino;
  identity.size = static_cast<std::uint64_t>(info.st_size);
  // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
  identity.modifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return identity;
}

// The second line holds the old size, the new size, the checksum of the added bytes, the device
// and the inode; 200 bytes for a file of 1000 start it with "1000 1200". The name has a line of
// its own, so it may contain spaces.
std::string journalText(const FileIdentity& identity, const ByteSpool& data, const std::string& name) {
  char numbers[160];
  std::snprintf(numbers, sizeof numbers, "%" PRIu64 " %" PRIu64 " %" PRIu32 " %ju %ju\n", identity.size,
                identity.size + data.size(), data.checksum(), static_cast<std::uintmax_t>(identity.device),
                static_cast<std::uintmax_t>(identity.inode));
  return std::string(kJournalMagic) + "\n" + numbers + name + "\n";
}

// Whether the `length` bytes of `fd` from `offset` on have the checksum `expected`.
bool holds(int fd, std::uint64_t offset, std::uint64_t length, std::uint32_t expected) {
  uLong crc = ::crc32_z(0, nullptr, 0);
  char buffer[1 << 16];
  while (length > 0) {
    const ssize_t got = ::pread(fd, buffer, std::min<std::uint64_t>(length, sizeof buffer), static_cast<off_t>(offset));
    // A read error or an early end of the file counts as not holding the bytes.
    if (got <= 0) return false;
    crc = ::crc32_z(crc, reinterpret_cast<const Bytef*>(buffer), static_cast<std::size_t>(got));
    offset += static_cast<std::uint64_t>(got);
    length -= static_cast<std::uint64_t>(got);
  }
  return static_cast<std::uint32_t>(crc) == expected;
}

}  // namespace

FileIdentity identityOf(int fd, const std::string& path) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw fileError(errno, "Unable to open", path);
  return identityOfStat(info);
}

void requireWritable(int fd, const std::string& path) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw fileError(errno, "Unable to open", path);
  // The kernel lets the super-user write a read-only file; an editor does not, and neither
  // does the component: the mode is the user's "leave this as it is".
  const bool writable = ::geteuid() == 0 ? (info.st_mode & 0222) != 0
                                         : ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
  if (!writable) throw fileError(EACCES, "Unable to write", path);
}

FileAppend::FileAppend(const std::string& path, const FileIdentity& expected, ByteSpool& data)
    : target_(followLinks(path)), data_(data), baseSize_(expected.size), end_(expected.size) {
  // O_NONBLOCK keeps a FIFO under this name from blocking the open, and O_NOFOLLOW refuses a
  // symbolic link as the last part of the path.
  fd_ = ::open(target_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) throw fileError(errno, "Unable to write", path);
  struct stat info {};
  if (::fstat(fd_, &info) != 0) throw fileError(errno, "Unable to open", path);
  if (!S_ISREG(info.st_mode)) throw RuntimeError(err::PathFileAccessError, "\"" + path + "\" is not a regular file");
  requireWritable(fd_, target_);
  // One append at a time: a second one would write at the same offset.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    // LOCK_NB makes a second append fail at once instead of waiting; the lock lasts until the
    // descriptor is closed.
    throw RuntimeError(err::PathFileAccessError, "\"" + path + "\" is being changed by another process");
  }
  if (!(identityOfStat(info) == expected)) {
    throw RuntimeError(err::PathFileAccessError, "\"" + path + "\" changed while it was being updated");
  }
  // The journal is finished and its folder synced before write adds a byte, because after a crash
  // only the journal tells where the old end was. It lies in the target's folder, where
  // undoInterruptedAppend looks up the name it holds.
  journal_ = std::make_unique<TemporaryFile>(folderOf(target_), bareFileName(target_), 0600);
  const std::string text = journalText(expected, data_, bareFileName(target_));
  journal_->write(text.data(), text.size());
  journal_->finish();
  syncFolder(folderOf(target_));
  crashPoint("update.journaled");
}

FileAppend::~FileAppend() {
  // Also reached when write or commit threw. The file is cut back while the lock is still held,
  // and the journal, being a member, is destroyed only after this body.
  if (!committed_) rollBack();
  if (fd_ >= 0) ::close(fd_);
}

void FileAppend::rollBack() noexcept {
  // end_ moves only with bytes written, so equal sizes mean that the file was not touched and
  // needs no truncation.
  if (fd_ < 0 || end_ == baseSize_) return;
  if (::ftruncate(fd_, static_cast<off_t>(baseSize_)) == 0) ::fsync(fd_);
}

void FileAppend::write() {
  data_.forEachPiece([this](std::string_view data) {
    while (!data.empty()) {
      const ssize_t put = ::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(end_));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) throw fileError(put < 0 ? errno : ENOSPC, "Unable to write", target_);
      // Counting what each call really took lets a short write go on at the right place: of 200
      // bytes for a file of 1000, a first call that takes 150 leaves 50 to write at 1150.
      end_ += static_cast<std::uint64_t>(put);
      data.remove_prefix(static_cast<std::size_t>(put));
    }
  });
}

void FileAppend::commit() {
  // The sync comes before committed_ is set: if it fails, the throw leaves the flag false and the
  // destructor rolls back.
  if (::fdatasync(fd_) != 0) throw fileError(errno, "Unable to write", target_);
  committed_ = true;
  // The appended bytes are on disk: should the journal's removal not reach it, the next sweep
  // finds the whole append in the file and keeps it. So the folder needs no sync here.
  journal_.reset();
}

// The result tells whether `name` is a journal, not whether anything was undone: a damaged
// journal, or one whose target cannot be opened, also gives true.
bool undoInterruptedAppend(int folderFd, const char* name) noexcept {
  const int fd = ::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  char text[4096];
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return false;
  text[got] = '\0';
  const std::size_t magic = std::strlen(kJournalMagic);
  if (std::strncmp(text, kJournalMagic, magic) != 0 || text[magic] != '\n') return false;
  std::uint64_t size = 0, newSize = 0;
  std::uint32_t crc = 0;
  std::uintmax_t device = 0, inode = 0;
  int used = 0;
  // %n is not counted in the result of 5; it gives the offset at which the name starts.
  if (std::sscanf(text + magic + 1, "%" SCNu64 " %" SCNu64 " %" SCNu32 " %ju %ju\n%n", &size, &newSize, &crc,
                  &device, &inode, &used) != 5 ||
      used == 0) {
    // Bytes are added only after the journal is finished, so one that was cut short has nothing to
    // undo.
    return true;
  }
  std::string target(text + magic + 1 + used);
  if (target.empty() || target.back() != '\n') return true;
  target.pop_back();
  // Only a plain name in the journal's own folder is accepted, so the text of a journal cannot
  // lead to a file elsewhere.
  if (target.find('/') != std::string::npos || target == "." || target == "..") return true;
  const int file = ::openat(folderFd, target.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file < 0) return true;
  struct stat info {};
  // The file is cut only if it is the same inode, has grown past the old size and does not hold
  // the whole append. With 1000 and 1200 in the journal, a length of 1100 is cut to 1000, and 1200
  // is kept only if the checksum of the last 200 bytes matches, since a new length can reach the
  // disk before the data. A file of 1000 or less is left alone, as ftruncate would pad a shorter
  // one with zeros.
  if (::fstat(file, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uintmax_t>(info.st_dev) == device &&
      static_cast<std::uintmax_t>(info.st_ino) == inode && static_cast<std::uint64_t>(info.st_size) > size &&
      !(static_cast<std::uint64_t>(info.st_size) == newSize && holds(file, size, newSize - size, crc))) {
    if (::ftruncate(file, static_cast<off_t>(size)) == 0) ::fsync(file);
  }
  ::close(file);
  return true;
}

}  // namespace autotallix
