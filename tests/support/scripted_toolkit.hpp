// A PDF toolkit that answers TIFFToPDF with a chosen result and words: the results the
// built-in toolkit never gives (-997, -998, 0, ...) can only be shown this way.
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pdf/pdf_toolkit.hpp"

namespace autotallix::test {

struct ScriptedToolkit final : PdfToolkit {
  // Held through a shared pointer, so a test that keeps its own copy can still read the calls
  // after the toolkit is destroyed.
  struct Log {
    int created = 0;
    // TIFF path first, PDF path second, in the order of the calls.
    std::vector<std::pair<std::string, std::string>> conversions;
    std::vector<std::string> headers;
  };
  ScriptedToolkit(std::shared_ptr<Log> log, std::int32_t result, bool writes, std::string words = {})
      : log(std::move(log)), result(result), writes(writes), words(std::move(words)) {}
  // The call is logged whatever the outcome. The result and the writing are set separately, so a
  // test can have a failure code with a file left behind, or a success code with no file.
  std::int32_t TIFFToPDF(const std::string& tiff, const std::string& pdf) override {
    log->conversions.emplace_back(tiff, pdf);
    // Replaces what the file held; the text only starts like a PDF and has no pages.
    if (writes) std::ofstream(pdf) << "%PDF-1.3 new";
    return result;
  }
  std::string errorText() const override { return words; }
  // Says 3 pages for whatever file is named, without opening it.
  std::int32_t NumPages(const std::string&) override { return 3; }
  std::int32_t OpenOutputFile(const std::string&) override { return 1; }
  void SetHeaderFont(const std::string&, const std::string&) override {}
  void SetHeaderTextBackground(std::int16_t) override {}
  void SetHeaderRotation(std::int16_t) override {}
  void SetHeaderWPgNbr(std::int16_t, std::int16_t, const std::string& text, std::int16_t) override {
    // Only the header text is kept; positions and alignment are dropped.
    log->headers.push_back(text);
  }
  std::int32_t copyform(std::int16_t, std::int16_t) override { return 1; }
  void ClearHeaderInfo() override {}
  std::int32_t CloseOutputFile() override { return 1; }
  std::int32_t closeInputFile() override { return 1; }
  std::int32_t SaveMemoryToDisk(const std::string&) override { return 1; }

  std::shared_ptr<Log> log;
  std::int32_t result;
  bool writes;
  std::string words;  // what errorText says
};

}  // namespace autotallix::test
