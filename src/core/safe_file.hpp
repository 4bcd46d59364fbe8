// Files that other programs read, made so that neither a crash nor another process ever sees
// one half-made, and so that a link planted in a folder the component writes is never followed.
//
// - A new file is written under a temporary name beside its final name (same folder, so the
//   publishing rename stays on one file system and is atomic). Temporary names are hidden,
//   recognisable and carry the writing process's id: ".<final name>.<pid>.<n>.atx-tmp". A
//   temporary file that was never published is removed by its owner; one that a killed
//   process left behind is removed by the next job that sweeps the folder.
// - Publishing either replaces the final name (`publishReplacing`) or takes a name only while
//   nothing has it (`publishNew`: renameat2 with RENAME_NOREPLACE, else link and unlink, else,
//   on a file system with neither, an exclusive claim renamed over). The folder is synced after
//   each publishing rename, so the new name survives a power cut.
// - Every open of a file the component makes uses O_NOFOLLOW, and O_EXCL for new names: a
//   symbolic link at the name makes the open fail instead of writing into the link's target.
//   The one deliberate exception is `InPlaceReplacement`, which follows a link to the file it
//   names and replaces that file, keeping its mode, owner and group.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "core/error.hpp"
#include "core/private_api.hpp"

namespace autotallix {

/// Opens a new file at `path` with `flags` (O_WRONLY or O_RDWR, O_CLOEXEC added), created
/// with O_EXCL | O_NOFOLLOW: it fails with EEXIST when any entry of that name exists, a link
/// included. Returns the descriptor, or -1 with errno set.
int openNewFile(const std::string& path, int flags, mode_t mode = 0666);

/// Opens an existing file at `path` with `flags` (O_CLOEXEC added), never through a symbolic
/// link at its last component (ELOOP then). Returns the descriptor, or -1 with errno set.
int openNoFollow(const std::string& path, int flags);

/// Syncs the folder itself, so that names created, renamed or removed in it are on disk.
/// Raises a file error when the folder cannot be opened or synced.
void syncFolder(const std::string& folder);

/// The temporary name for `finalName` in this process: ".<finalName>.<pid>.<n>.atx-tmp".
std::string temporaryName(const std::string& finalName, unsigned serial);

/// When `name` (a bare file name) is a temporary name of this component, its owner's process
/// id; otherwise 0.
pid_t temporaryOwner(const std::string& name);

/// The final name that `path` is written for when it is a temporary name of this component
/// (also one made beside another temporary name), in the same folder; otherwise `path`.
std::string finalNameOf(const std::string& path);

/// Removes from `folder` the temporary files whose process no longer exists (never this
/// process's own); an append such a process left unfinished is undone first (file_append.hpp). Best effort: what cannot be read or removed is left. Returns how many went.
AUTOTALLIX_PRIVATE_API int sweepStaleTemporaries(const std::string& folder);

/// Which existing entries `take` of `takeFreeName` refuses for certain.
enum class TakenBy {
  AnyEntry,      // any entry of the name (a rename that replaces nothing)
  OrdinaryFile,  // an ordinary file of the name
};

/// Every numbered name is taken: `stem` + ext and `stem` + "_1" + ext to "_32767". Overflow
/// (6), the description naming the first and the last.
class NoFreeName : public RuntimeError {
 public:
  NoFreeName(const std::string& stem, const std::string& ext);
};

/// Offers `stem` + ext, then `stem` + "_1" + ext, `stem` + "_2" + ext, ... to `take` in turn,
/// until it accepts one, which is returned. Once the first is refused, the folder is read
/// once and the numbers whose entries `take` refuses for certain (`takenBy`) are not offered;
/// the name returned is the same. The counter is 16-bit: past 32767 it raises NoFreeName.
std::string takeFreeName(const std::string& stem, const std::string& ext,
                         const std::function<bool(const std::string&)>& take, TakenBy takenBy);

/// A file being written under a temporary name, removed unless published.
class TemporaryFile {
 public:
  /// Creates the file in `folder` under a temporary name made from `finalName`, exclusively.
  /// `mode` is given to open (the umask applies). Raises a file error (missing folder, rights).
  TemporaryFile(const std::string& folder, const std::string& finalName, mode_t mode = 0666);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int descriptor() const noexcept { return fd_; }
  const std::string& path() const noexcept { return path_; }
  const std::string& folder() const noexcept { return folder_; }

  /// Writes all of `size` bytes. Raises a file error (disk full: 61, with the system's reason).
  void write(const void* data, std::size_t size);
  /// Flushes the data to disk and closes the descriptor. Raises a file error.
  void finish();
  /// Renames the finished file over `target` (in the same folder) and syncs the folder.
  void publishReplacing(const std::string& target);
  /// Renames the finished file to `target` only while no entry of that name exists, and syncs
  /// the folder. False, the file still temporary, when the name is taken.
  bool publishNew(const std::string& target);
  /// `publishNew` under the first free one of `stem` + ext, `stem` + "_1" + ext, ... (see
  /// `takeFreeName`); returns the name taken.
  std::string publishUnderFreeName(const std::string& stem, const std::string& ext);

 private:
  std::string folder_;
  std::string path_;
  int fd_ = -1;
  bool published_ = false;
};

/// The file that a path names once every symbolic link on the way is followed (the path itself
/// when it is no link). Raises a file error when a link leads nowhere.
AUTOTALLIX_PRIVATE_API std::string followLinks(const std::string& path);

/// A new content for an existing file, put in place atomically. A symbolic link is followed:
/// the file it names is replaced and the link stays. The new file takes the old one's mode,
/// owner and group (owner and group as far as the process may give them). The replacement
/// gets a new inode, so other hard links to the old file keep the old content.
class InPlaceReplacement {
 public:
  /// Raises a file error when `path` names no ordinary file or its folder cannot be written.
  explicit InPlaceReplacement(const std::string& path);

  /// The file actually replaced (the link's target for a link).
  const std::string& target() const noexcept { return target_; }
  TemporaryFile& file() noexcept { return file_; }
  /// Finishes the new content and renames it over the target.
  void commit();

 private:
  std::string target_;
  TemporaryFile file_;
};

}  // namespace autotallix
