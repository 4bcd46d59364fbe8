// A file that appears under its target's name only when complete.
//
// The data goes to a temporary file beside the target (see core/safe_file.hpp); `commit`
// flushes it to disk, renames it over the target and syncs the folder. A replacement that is
// never committed is removed by the destructor, so an error never leaves a half-written file
// under the target's name, and a crash leaves at most a temporary file that a later job sweeps.
// A link at the target's name is replaced, never followed; `inPlace` instead replaces the file
// a link names and keeps the old file's mode, owner and group.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "core/private_api.hpp"

namespace autotallix {

class TemporaryFile;
class InPlaceReplacement;

class AUTOTALLIX_PRIVATE_API ReplacementFile {
 public:
  /// Creates the temporary file beside `target`. Raises a file error (missing folder, no rights).
  explicit ReplacementFile(std::string target);
  /// A new content for the existing file at `path` (followed through links; mode, owner and
  /// group kept). Raises a file error when `path` is no ordinary file.
  static std::unique_ptr<ReplacementFile> inPlace(const std::string& path);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  /// The open temporary file, for writers that take a stdio stream.
  std::FILE* stream() const noexcept { return file_; }
  const std::string& temporaryPath() const noexcept;
  /// The file that `commit` replaces.
  const std::string& target() const noexcept { return target_; }

  void write(std::string_view data);
  /// Appends the whole content of the file at `path` (copied by the kernel where it can).
  void appendFileContent(const std::string& path);
  /// Flushes, syncs and renames the temporary file over the target. Raises a file error.
  void commit();

 private:
  struct InPlace {};
  ReplacementFile(const std::string& path, InPlace);
  void openStream();

  std::string target_;
  std::unique_ptr<InPlaceReplacement> inPlace_;
  std::unique_ptr<TemporaryFile> temporary_;
  TemporaryFile* file() const noexcept;
  std::FILE* file_ = nullptr;
};

}  // namespace autotallix
