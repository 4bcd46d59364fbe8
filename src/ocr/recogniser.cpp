#include "ocr/recogniser.hpp"

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "core/error.hpp"
#include "ocr/ocr_language.hpp"
#include "ocr/page_geometry.hpp"
#include "ocr/page_raster.hpp"

namespace autotallix {

namespace {

bool cancelled(void* flag, int) {
  const auto* cancel = static_cast<const std::atomic<bool>*>(flag);
  return cancel != nullptr && cancel->load();
}

bool blank(const char* text) {
  for (const char* p = text; *p; ++p) {
    if (!std::isspace(static_cast<unsigned char>(*p))) return false;
  }
  return true;
}

}  // namespace

// Below this confidence of Tesseract's orientation detection a page keeps its orientation
// (15 is what Tesseract calls reasonably confident; a short page of text gives less).
constexpr float kMinOrientationConfidence = 5.0f;
// Orientation detection finds the page's text lines and classifies letters in four
// directions, leaving out those less than ten pixels high: at 150 dpi the capitals and tall
// letters of 8-point type still count, and the layout costs a quarter of a 300 dpi page's.
constexpr double kMinReducedOrientationDpi = 150;
// The letters the detection classifies before it may stop (Tesseract's default is 50): a page
// of text tells its orientation surely from fewer, and each costs four classifications.
constexpr const char* kOrientationLetters = "30";
// A word read surely, of letters enough that nonsense rarely reaches it: read upside down, a
// page of text gives one such word in twenty-five or fewer (yet some twenty-five of them on a
// full page), upright one in three (an invoice's ruled table of figures) to nine in ten.
constexpr float kSureConfidence = 80;
constexpr std::size_t kSureLetters = 3;
// The sure words an upright page has at least, and their least share of its words.
constexpr int kSureWordsUpright = 30;
constexpr double kSureShareUpright = 0.2;

bool readsUpright(const std::vector<RecognisedLine>& lines) {
  int words = 0, sure = 0;
  for (const RecognisedLine& line : lines) {
    for (const RecognisedWord& word : line.words) {
      ++words;
      if (line.upright && word.confidence >= kSureConfidence && word.text.size() >= kSureLetters) ++sure;
    }
  }
  return sure >= kSureWordsUpright && sure >= kSureShareUpright * words;
}

struct Recogniser::Impl {
  tesseract::TessBaseAPI api;
  tesseract::TessBaseAPI osd;
  bool osdLoaded = false;
  bool recognises = false;
  std::uint64_t modelBytes = 0;
};

bool Recogniser::recognises() const { return impl_->recognises; }

namespace {

// The clockwise quarter turns that make `raster` upright, where the detection is confident.
std::optional<int> detectedTurns(tesseract::TessBaseAPI& osd, const Raster& raster) {
  osd.SetImage(raster.pixels.data(), raster.width, raster.height, raster.bytesPerPixel, raster.bytesPerLine);
  osd.SetSourceResolution(static_cast<int>(raster.dpi + 0.5));
  int degrees = 0;
  float confidence = 0, scriptConfidence = 0;
  const char* script = nullptr;
  const bool found = osd.DetectOrientationScript(&degrees, &confidence, &script, &scriptConfidence);
  osd.Clear();
  if (!found || confidence < kMinOrientationConfidence) return std::nullopt;
  // The image is turned `degrees` clockwise: as many quarter turns on make it upright.
  return ((360 - degrees) / 90) % 4;
}

}  // namespace

std::optional<int> Recogniser::uprightTurns(const Raster& raster) {
  if (!impl_->osdLoaded) return std::nullopt;
  if (raster.dpi / 2 >= kMinReducedOrientationDpi) {
    // At half the resolution an upright page of text is told surely, but a page of small
    // type turned sideways or upside down often is not (a confidence under 5 where the whole
    // page gives 10 to 17): such a page is looked at again in full.
    if (const std::optional<int> turns = detectedTurns(impl_->osd, halfSizeGrey(raster))) return turns;
  }
  return detectedTurns(impl_->osd, raster);
}

void Recogniser::confineToThisThread() {
  // A parallel region beyond the most active levels gets a team of one: none is ever active.
  // The setting belongs to the calling thread's own data environment (OpenMP 5.0).
  omp_set_max_active_levels(0);
}

std::uint64_t Recogniser::modelBytes() const { return impl_->modelBytes; }

void Recogniser::silenceDiagnostics() {
  tesseract::TessBaseAPI api;
  api.SetVariable("debug_file", "/dev/null");
}

Recogniser::Recogniser(const std::string& languages, bool orientationNeeded)
    : Recogniser(languages, orientationNeeded, false) {}

void Recogniser::checkInstalled(const std::string& languages, bool orientationNeeded) {
  const Recogniser configured(languages, orientationNeeded, true);
}

Recogniser::Recogniser(const std::string& languages, bool orientationNeeded, bool configOnly)
    : impl_(std::make_unique<Impl>()) {
  // Where the models are only checked, they are read as far as their configuration: each file
  // is opened and known for what it is, at a tenth of what building the recogniser costs.
  std::vector<std::string> names, values;
  if (configOnly) names.emplace_back("tessedit_init_config_only"), values.emplace_back("1");
  const auto init = [&](tesseract::TessBaseAPI& api, const char* models, tesseract::OcrEngineMode mode) {
    return api.Init(nullptr, models, mode, nullptr, 0, &names, &values, false) == 0;
  };
  const std::vector<std::string> codes = ocrLanguageCodes(languages);
  std::vector<std::string> loaded;
  if (!codes.empty() && init(impl_->api, languages.c_str(), tesseract::OEM_DEFAULT)) {
    impl_->api.GetLoadedLanguagesAsVector(&loaded);
  }
  // Tesseract goes on with the languages it found: every one asked for must be there.
  std::vector<std::string> missing;
  for (const std::string& code : codes) {
    if (std::find(loaded.begin(), loaded.end(), code) == loaded.end()) missing.push_back(code);
  }
  // The orientation model is a language of its own; without it pages keep their orientation,
  // unless turning them is asked for.
  if (missing.empty()) {
    impl_->osdLoaded = init(impl_->osd, "osd", tesseract::OEM_TESSERACT_ONLY);
    if (impl_->osdLoaded) {
      impl_->osd.SetPageSegMode(tesseract::PSM_OSD_ONLY);
      impl_->osd.SetVariable("min_characters_to_try", kOrientationLetters);
      loaded.push_back("osd");
    } else if (orientationNeeded) {
      missing.push_back("osd");
    }
  }
  if (missing.empty()) {
    impl_->recognises = !codes.empty();
    std::error_code ignored;
    const char* folder = codes.empty() ? impl_->osd.GetDatapath() : impl_->api.GetDatapath();
    for (const std::string& code : loaded) {
      const auto size =
          std::filesystem::file_size(std::filesystem::path(folder) / (code + ".traineddata"), ignored);
      if (!ignored) impl_->modelBytes += size;
    }
    // The engine's own default takes the page as one block of text; a scanned page has
    // columns, tables and headings, which the automatic layout analysis finds.
    impl_->api.SetPageSegMode(tesseract::PSM_AUTO);
    return;
  }
  std::vector<std::string> installed;
  (codes.empty() ? impl_->osd : impl_->api).GetAvailableLanguagesAsVector(&installed);
  throw RuntimeError(err::OcrError, missingOcrLanguagesText(missing, installed));
}

Recogniser::~Recogniser() = default;

std::vector<RecognisedLine> Recogniser::recognise(const Raster& raster, int top, int bottom,
                                                  const std::atomic<bool>* cancel, int deadlineSeconds) {
  tesseract::TessBaseAPI& api = impl_->api;
  // The band's rows as an image of their own (the engine copies them): a rectangle of the whole
  // image would be read from the wrong rows by the engine's line recogniser.
  top = std::clamp(top, 0, raster.height);
  bottom = std::clamp(bottom, top, raster.height);
  api.SetImage(raster.pixels.data() + static_cast<std::size_t>(top) * raster.bytesPerLine, raster.width, bottom - top,
               raster.bytesPerPixel, raster.bytesPerLine);
  api.SetSourceResolution(static_cast<int>(raster.dpi + 0.5));
  tesseract::ETEXT_DESC monitor;
  monitor.cancel = &cancelled;
  monitor.cancel_this = const_cast<std::atomic<bool>*>(cancel);
  if (deadlineSeconds > 0) monitor.set_deadline_msecs(deadlineSeconds * 1000);
  const int failed = api.Recognize(&monitor);
  if (cancel != nullptr && cancel->load()) throw RuntimeError(err::OcrError, "Text recognition was cancelled");
  if (monitor.deadline_exceeded()) {
    throw RuntimeError(err::OcrError, "Text recognition took longer than " + std::to_string(deadlineSeconds) + " s");
  }
  if (failed != 0) throw RuntimeError(err::OcrError, "Tesseract cannot read the page");

  std::vector<RecognisedLine> lines;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return lines;
  const auto level = tesseract::RIL_WORD;
  bool uprightBlock = true;
  do {
    if (it->Empty(level)) continue;
    if (lines.empty() || it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
      RecognisedLine line;
      line.startsBlock = lines.empty() || it->IsAtBeginningOf(tesseract::RIL_BLOCK);
      if (line.startsBlock) {
        tesseract::Orientation orientation = tesseract::ORIENTATION_PAGE_UP;
        tesseract::WritingDirection direction{};
        tesseract::TextlineOrder order{};
        float deskew = 0;
        it->Orientation(&orientation, &direction, &order, &deskew);
        uprightBlock = orientation == tesseract::ORIENTATION_PAGE_UP;
      }
      line.upright = uprightBlock;
      it->BoundingBox(tesseract::RIL_TEXTLINE, &line.left, &line.top, &line.right, &line.bottom);
      if (!it->Baseline(tesseract::RIL_TEXTLINE, &line.baseX1, &line.baseY1, &line.baseX2, &line.baseY2)) {
        line.baseX1 = line.baseX2 = line.left;
        line.baseY1 = line.baseY2 = line.bottom;
      }
      line.top += top;
      line.bottom += top;
      line.baseY1 += top;
      line.baseY2 += top;
      lines.push_back(std::move(line));
    }
    const std::unique_ptr<const char[]> text(it->GetUTF8Text(level));
    if (!text || blank(text.get())) continue;
    RecognisedWord word;
    word.text = text.get();
    word.confidence = it->Confidence(level);
    it->BoundingBox(level, &word.left, &word.top, &word.right, &word.bottom);
    word.top += top;
    word.bottom += top;
    lines.back().words.push_back(std::move(word));
  } while (it->Next(level));
  // A block's first line may hold no word; the block then starts with its next.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].words.empty() && lines[i].startsBlock) lines[i + 1].startsBlock = true;
  }
  std::erase_if(lines, [](const RecognisedLine& line) { return line.words.empty(); });
  api.Clear();
  return lines;
}

}  // namespace autotallix
