// Writing a PDF file front to back, one object at a time.
//
// The conversion's pages are written as they are made: each object goes to the file at once
// (stream data copied from another file by the kernel where possible), only the object
// offsets are kept, and `finish` writes the cross-reference table and trailer. Memory does not
// grow with the data. Write failures raise a RuntimeError numbered 98 (the conversion's
// "PDF not written" result) naming the cause.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/private_api.hpp"

namespace autotallix {

class AUTOTALLIX_PRIVATE_API PdfFileWriter {
 public:
  /// Writes the header to the open descriptor `fd` (at its start); `name` is used in errors.
  PdfFileWriter(int fd, std::string name, std::string_view version);

  /// A new object number; the object must be written before `finish`.
  int reserve();
  /// Writes object `number` with the given body (a dictionary, array, ...).
  void object(int number, std::string_view body);
  /// Writes object `number` as a stream: `dictionary` is its dictionary's inside (without the
  /// brackets and /Length), `data` the stream's bytes.
  void stream(int number, std::string_view dictionary, std::string_view data);
  /// As `stream`, with the data taken from `length` bytes at `offset` of the file `fromFd`.
  void streamFromFile(int number, std::string_view dictionary, int fromFd, std::uint64_t offset,
                      std::uint64_t length);
  /// Begins object `number` as a stream whose data is not known yet: it follows in pieces
  /// through `streamData`, and `endStream` ends it and writes its length as an object of its own.
  void beginStream(int number, std::string_view dictionary);
  void streamData(std::string_view data);
  void endStream();
  /// The bytes written so far.
  std::uint64_t size() const noexcept { return position_; }
  /// Writes the cross-reference table and the trailer, and flushes.
  void finish(int root);

 private:
  void write(std::string_view data);
  void writeOut(const char* data, std::size_t size);
  void flush();
  void begin(int number);
  void startWriteback();
  [[noreturn]] void fail(int error) const;

  int fd_;
  std::string name_;
  std::unique_ptr<char[]> buffer_;  // filled only as far as written: never cleared first
  std::size_t used_ = 0;
  std::uint64_t position_ = 0;  // bytes written so far, buffered ones included
  std::vector<std::uint64_t> offsets_;  // by object number - 1; 0: reserved, not written
  int openLength_ = 0;                   // the length object of the stream begun, 0: none
  std::uint64_t openStart_ = 0;          // where its data began
  std::uint64_t writtenBack_ = 0;        // the data before this is on its way to the disk
};

}  // namespace autotallix
