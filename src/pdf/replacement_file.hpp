// A file that replaces its target only when complete.
//
// The data goes to a temporary file in the target's folder (so the final rename stays on one
// file system and is atomic); `commit` flushes it to disk and renames it over the target. A
// replacement that is never committed is removed by the destructor, so a crash or an error
// never leaves a half-written file under the target's name.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace autotallix {

class ReplacementFile {
 public:
  /// Creates the temporary file beside `target`. Raises a file error (missing folder, no rights).
  explicit ReplacementFile(std::string target);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  /// The open temporary file, for writers that take a stdio stream.
  std::FILE* stream() const noexcept { return file_; }
  const std::string& temporaryPath() const noexcept { return tempPath_; }

  void write(std::string_view data);
  /// Appends the whole content of the file at `path` (copied by the kernel where it can).
  void appendFileContent(const std::string& path);
  /// Flushes, syncs and renames the temporary file over the target. Raises a file error.
  void commit();

 private:
  std::string target_;
  std::string tempPath_;
  std::FILE* file_ = nullptr;
};

}  // namespace autotallix
