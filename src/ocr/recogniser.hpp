// Text recognition of one page raster with Tesseract.
//
// One `Recogniser` holds one Tesseract engine with its languages loaded; it is used by one
// thread at a time (each worker of the text layer has its own). The words come back line by
// line in Tesseract's reading order, with their boxes in the raster's pixels.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace autotallix {

struct Raster;

struct RecognisedWord {
  std::string text;  // UTF-8
  int left = 0, top = 0, right = 0, bottom = 0;
  float confidence = 0;  // Tesseract's, 0 to 100
};

struct RecognisedLine {
  int left = 0, top = 0, right = 0, bottom = 0;
  // Two points of the line's baseline (pixels); equal when Tesseract gave none.
  int baseX1 = 0, baseY1 = 0, baseX2 = 0, baseY2 = 0;
  // The first line of a block of Tesseract's layout (a column's paragraph, a table's cell).
  bool startsBlock = false;
  // Its block's text stands upright in the raster (not sideways, which the layout reads too).
  bool upright = true;
  std::vector<RecognisedWord> words;
};

/// Whether a page's reading tells that the page lies upright as read, so that the orientation
/// detection can be spared (it takes a speckled upright page for one upside down, confidently):
/// many words read with high confidence, most of them, in upright lines. A page upside down
/// reads as confident-looking nonsense only in a few short words; a page too sparse to tell
/// leaves it to the detection.
bool readsUpright(const std::vector<RecognisedLine>& lines);

class Recogniser {
 public:
  /// Loads the languages ("eng", "deu+eng"), and the orientation model where it is installed.
  /// Raises a RuntimeError (err::OcrError) that names the Debian package of every language
  /// that is not installed, and of the orientation model when `orientationNeeded`. Without
  /// languages ("") the engine finds orientations only and recognises nothing.
  explicit Recogniser(const std::string& languages, bool orientationNeeded = false);

  /// Raises what the constructor would where a model is not installed, reading the models
  /// only as far as their configuration (a tenth of the time a load takes).
  static void checkInstalled(const std::string& languages, bool orientationNeeded);

  /// Whether the engine recognises text (it has languages).
  bool recognises() const;
  ~Recogniser();
  Recogniser(const Recogniser&) = delete;
  Recogniser& operator=(const Recogniser&) = delete;

  /// The lines of the raster's rows `top` to `bottom` (excluded), their boxes in the whole
  /// raster's pixels. Stops early (and raises) when `cancel` becomes true or a page takes
  /// longer than `deadlineSeconds`. Raises a RuntimeError (err::OcrError) when Tesseract
  /// cannot read the page.
  std::vector<RecognisedLine> recognise(const Raster& raster, int top, int bottom, const std::atomic<bool>* cancel,
                                        int deadlineSeconds);

  /// The clockwise quarter turns (0 to 3) that make the raster's text upright, found by
  /// Tesseract's orientation detection; nullopt for a page too empty to tell, and when the
  /// orientation model (tesseract-ocr-osd) is not installed.
  std::optional<int> uprightTurns(const Raster& raster);

  /// The bytes of the model files the engine loaded (its memory grows with them).
  std::uint64_t modelBytes() const;

  /// Keeps Tesseract's parallel loops on the calling thread, for the rest of its life. The
  /// component's workers are the parallelism; threads of the engine's own would compete with
  /// them for the cores, and the OpenMP run-time ends the whole process (exit) when it cannot
  /// make one. Call it first on every thread that uses an engine; it holds for that thread
  /// alone, so never call it on a host's thread.
  static void confineToThisThread();

  /// Keeps Tesseract's own diagnostics off the host's standard error (they go nowhere; the
  /// text layer reports what matters itself). Call before engines are used on other threads.
  static void silenceDiagnostics();

 private:
  Recogniser(const std::string& languages, bool orientationNeeded, bool configOnly);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace autotallix
