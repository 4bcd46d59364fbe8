// The file being filed and its copy in the library folder.
//
// The source is opened once, when the filing starts, so a missing file fails before anything
// is read or added. The copy is written under a temporary name of this process in the
// destination folder, flushed and renamed into place (the folder synced), so a reader never sees
// half a file under the final name and a link there is replaced, never written through. Until
// `keep()` the copy is removed again when the object goes (a filing that failed later).
#pragma once

#include <string>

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
  /// Copies `source` to `folder` + "/" + `name`, replacing a file of that name.
  LibraryCopy(const SourceFile& source, const std::string& folder, const std::string& name);
  ~LibraryCopy();
  LibraryCopy(const LibraryCopy&) = delete;
  LibraryCopy& operator=(const LibraryCopy&) = delete;

  const std::string& path() const noexcept { return path_; }
  void keep() noexcept { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

}  // namespace autotallix
