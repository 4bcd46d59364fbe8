// What the text recognition module offers the component: the text layer of a PDF, and the
// recognition of a job's pages one at a time as they are scanned. The module
// (libautotallix_ocr.so) holds Tesseract, its many libraries and the OpenMP runtime, so it is
// loaded with dlopen only when a text layer is asked for: silent jobs without one, the stamp
// and the rest of the command line never load them. Its one entry point hands out an object of
// this interface; no exception crosses it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <qpdf/QPDFMatrix.hh>

#include "ocr/recogniser.hpp"
#include "ocr/text_layer_writer.hpp"

namespace autotallix {

/// A fault raised within the module: its error number (0: none) and description.
struct ModuleFault {
  int number = 0;
  std::string description;
};

/// What the recognition of one TIFF page found.
struct PageRecognition {
  int tiffPage = 0;                   // from 0, in the TIFF it was read from
  std::vector<RecognisedLine> lines;  // in the pixels of the raster they were found on
  /// Those pixels (x right, y down) to the stored image's unit square (x right, y up from its
  /// lower left corner; the stored rows run top to bottom).
  QPDFMatrix pixelToImage;
  bool orientationFound = false;  // the orientation detection told (a page too empty does not)
  int quarterTurns = 0;    // the clockwise quarter turns that made the page upright
  double skewDegrees = 0;  // then the clockwise rotation that straightened it (measured on the
                           // page turned upright, also where the page is read without it)
  /// The pixels of the page turned upright, before it was straightened, to the stored image's
  /// unit square: how the page lies, for showing it upright and straight.
  QPDFMatrix turnedToImage;
  std::string fault;       // why the page has no text; empty when it was recognised
  bool sessionFault = false;  // the fault is the session's (no engine could start): every page has it
};

/// Pages recognised one at a time on workers of the session's own (one engine each, as many
/// as wanted and as the memory has room for), while the caller goes on: each page is read
/// back from its TIFF when a worker takes it up, so pages waiting hold no memory. Used from
/// one thread; no call raises.
class RecognitionSession {
 public:
  /// Stops the workers (pages still waiting are dropped) and joins them.
  virtual ~RecognitionSession() = default;
  /// Queues page `tiffPage` (from 0) of the TIFF at `tiffPath`, complete on disk: pages
  /// after it may still be being written. A page queued twice is recognised once.
  virtual void addPage(const std::string& tiffPath, int tiffPage) = 0;
  /// The pages finished since the last call, in the order they finished; waits up to
  /// `waitMilliseconds` for one when none is and pages are still at work. A session whose
  /// workers cannot start finishes every page with the reason as its fault.
  virtual std::vector<PageRecognition> takeFinished(int waitMilliseconds) = 0;
  /// Pages queued and not yet taken back with `takeFinished` (after a host's cancel, pages
  /// still waiting are never finished).
  virtual int unfinished() const = 0;
};

class TextLayerModule {
 public:
  virtual ~TextLayerModule() = default;

  /// `addTextLayer`; what it would raise comes back in `fault` instead (the result is then
  /// empty).
  virtual TextLayerResult addTextLayer(const std::string& pdfPath, const TextLayerOptions& options,
                                       ModuleFault& fault) = 0;

  /// Loads the languages ("eng", "deu+eng", or none) as a text layer would, with the
  /// orientation model when `orientationNeeded`, and nothing else; what that raises (a
  /// language or the model not installed) comes back in `fault`.
  virtual void checkLanguages(const std::string& languages, bool orientationNeeded, ModuleFault& fault) = 0;

  /// A recognition session in `options.languages` with `options.threads` workers (0: as for
  /// `addTextLayer`), each page given up after `options.pageDeadlineSeconds`, stopping when
  /// `options.cancel` is set (which must outlive the session); its first engine starts
  /// loading at once. Every page's orientation and skew are found; without languages nothing
  /// else is (only the orientation model is loaded, and no page has lines), and with
  /// `options.autoRotate` an engine without the orientation model fails every page. Null
  /// with `fault` when the session cannot be made.
  virtual std::unique_ptr<RecognitionSession> openSession(const TextLayerOptions& options, ModuleFault& fault) = 0;
};

/// The entry point's name and type.
inline constexpr const char* kTextLayerEntryPoint = "autotallix_text_layer";
using TextLayerEntryPoint = TextLayerModule* (*)();

/// The module's object; raises a RuntimeError (err::OcrError) naming the file looked for when
/// the module cannot be loaded. The module is $AUTOTALLIX_OCR_MODULE (a file), else
/// "autotallix/libautotallix_ocr.so" beside the loaded library (see core/module_loader.hpp).
TextLayerModule& loadTextLayerModule();

}  // namespace autotallix
