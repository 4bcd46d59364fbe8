// Appending to an existing file so that the append either completes or is undone.
//
// A file that changes by growing (an incremental PDF update) keeps its own bytes where they are,
// so the cost is that of what is added, not of the whole file. Before the first byte is added a
// journal stands beside the file (a temporary name of this process, see core/safe_file.hpp)
// holding the file's identity, its old and its new size and a checksum of what is added,
// synced together with its folder; then the new bytes are written and synced, and only then is
// the journal removed. A failure in the process truncates the file back to its old size at
// once; a crash or power cut leaves the journal, and the next sweep of the folder
// (`sweepStaleTemporaries`) truncates the file back before anything reads it again, unless the
// file holds the whole append (the crash came after it was synced). The file keeps its inode, so every hard link to it
// sees the appended file, and a symbolic link is followed to the file it names.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/private_api.hpp"

namespace autotallix {

class ByteSpool;
class TemporaryFile;

/// What identifies one state of a file: which file it is, its size and when it last changed.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;
  bool operator==(const FileIdentity&) const = default;
};

/// The identity of the open file `fd`. Raises a file error naming `path`.
AUTOTALLIX_PRIVATE_API FileIdentity identityOf(int fd, const std::string& path);

/// Raises the "permission denied" file error (70) naming `path` when the open file `fd` may not
/// be written by this process; for the super-user, whom the kernel lets write anything, when
/// its mode lets no one write it.
AUTOTALLIX_PRIVATE_API void requireWritable(int fd, const std::string& path);

class AUTOTALLIX_PRIVATE_API FileAppend {
 public:
  /// Opens the file at `path` to append the bytes of `data` to it (kept by the caller until
  /// `commit`) and
  /// writes the journal. Raises a file error when it is no ordinary file, may not be written
  /// (see `requireWritable`), is no longer the file `expected` describes (changed meanwhile),
  /// or its folder cannot take the journal.
  FileAppend(const std::string& path, const FileIdentity& expected, ByteSpool& data);
  /// Without `commit`, the file is truncated back to its old size.
  ~FileAppend();
  FileAppend(const FileAppend&) = delete;
  FileAppend& operator=(const FileAppend&) = delete;

  /// Writes the data after the file's old bytes. Raises a file error (61 when the disk is full).
  void write();
  /// Syncs the appended bytes, then removes the journal. Raises a file error.
  void commit();

 private:
  void rollBack() noexcept;

  std::string target_;
  ByteSpool& data_;
  int fd_ = -1;
  std::uint64_t baseSize_ = 0;
  std::uint64_t end_ = 0;
  std::unique_ptr<TemporaryFile> journal_;
  bool committed_ = false;
};

/// When the file `name` in the folder open as `folderFd` is the journal of an append (see
/// above), truncates the file it names back to its old size (when it is still that file and
/// does not hold the whole append) and returns true; otherwise false. For the sweep of a
/// folder's stale temporary files.
bool undoInterruptedAppend(int folderFd, const char* name) noexcept;

}  // namespace autotallix
