// A PDF file read for qpdf through a window of its own: objects are read where they stand with
// positioned reads (no seek call per object, as a stdio stream makes), and only the window is
// held, however large the file and its images.
#pragma once

#include <qpdf/InputSource.hh>

#include <string>
#include <vector>

namespace autotallix {

class FileInput final : public InputSource {
 public:
  /// Reads the open file `fd` of `size` bytes (not closed here), named `name` in qpdf's messages.
  FileInput(int fd, qpdf_offset_t size, std::string name);

  qpdf_offset_t findAndSkipNextEOL() override;
  std::string const& getName() const override { return name_; }
  qpdf_offset_t tell() override { return position_; }
  void seek(qpdf_offset_t offset, int whence) override;
  void rewind() override { position_ = 0; }
  size_t read(char* buffer, size_t length) override;
  void unreadCh(char) override;

 private:
  // The window's bytes from `position_` on (refilled there when it holds none); empty at the end.
  std::size_t available();

  int fd_;
  qpdf_offset_t size_;
  std::string name_;
  qpdf_offset_t position_ = 0;
  std::vector<char> window_;
  qpdf_offset_t windowStart_ = 0;
  std::size_t windowLength_ = 0;
};

}  // namespace autotallix
