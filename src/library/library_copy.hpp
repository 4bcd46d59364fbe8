// The file being filed and its copy in the library folder.
//
// The source is opened once, when the filing starts, so a missing file fails before anything
// is read or added. The copy is written under a temporary name of this process in the
// destination folder and flushed to disk before its name is known (so that a filing holds the
// database's write lock only for the rename), then renamed into place (the folder synced): a
// reader never sees half a file under the final name and a link there is replaced, never
// written through. Until `keep()` the copy is removed again when the object goes (a filing that
// failed later); a copy never published goes with its temporary file.
#pragma once

#include <memory>
#include <string>

#include "core/safe_file.hpp"

namespace autotallix {

class SourceFile {
 public:
  /// Opens an existing ordinary file; raises error 53 (or the system's error) otherwise.
  explicit SourceFile(const std::string& path);
  ~SourceFile();
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  int descriptor() const noexcept { return fd_; }
  const std::string& path() const noexcept { return path_; }
  /// The file name without its folder.
  std::string name() const;
  /// The text after the last "." of the file name, without the dot; "" when there is none.
  std::string extension() const;

 private:
  std::string path_;
  int fd_ = -1;
};

class LibraryCopy {
 public:
  /// Copies `source` into `folder` under a temporary name and syncs it.
  LibraryCopy(const SourceFile& source, const std::string& folder);
  ~LibraryCopy();
  LibraryCopy(const LibraryCopy&) = delete;
  LibraryCopy& operator=(const LibraryCopy&) = delete;

  /// Puts the copy in place as `folder` + "/" + `name`, replacing a file of that name.
  void publish(const std::string& name);
  /// The published copy ("" before `publish`).
  const std::string& path() const noexcept { return path_; }
  void keep() noexcept { kept_ = true; }

 private:
  std::string folder_;
  std::unique_ptr<TemporaryFile> temporary_;
  std::string path_;
  bool kept_ = false;
};

}  // namespace autotallix
