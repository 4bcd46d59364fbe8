// The job's text layer, made while the feeder runs: each page is recognised as soon as it is
// complete in the job's TIFF, on the recognition module's workers, while the next pages are
// scanned, and how it lies (turned, skewed) is found; the words, and the pages shown upright
// and straight as asked ("AutoRotate", "Deskew"), then go into the PDF in the conversion's one
// pass (text_layer_overlay.hpp). A job that only turns or straightens its pages reads no words.
//
// Everything here runs on the job's thread, and so do its progress reports ("recognising page
// N of M", also while the scan goes on) and its messages.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "ocr/text_layer_module.hpp"
#include "ocr/text_layer_writer.hpp"
#include "pdf/tiff_to_pdf.hpp"

namespace autotallix {

struct ComponentState;

class JobTextLayer {
 public:
  /// The text layer of the job when "OcrLanguage" names languages or "AutoRotate" or
  /// "Deskew" is on (recorded in the job as asked for), else null. A module that cannot be
  /// loaded is a code-9 message: the job then goes on without the layer.
  static std::unique_ptr<JobTextLayer> start(ComponentState& state);
  ~JobTextLayer();
  JobTextLayer(const JobTextLayer&) = delete;
  JobTextLayer& operator=(const JobTextLayer&) = delete;

  /// Page `tiffPage` (from 0) is complete in the TIFF at `tiffPath`: it is queued, and the
  /// pages done so far are reported.
  void pageSaved(const std::string& tiffPath, int tiffPage);

  /// Waits for the recognition of every one of the TIFF's `pageCount` pages (queuing those not
  /// yet queued), reporting progress, and returns the overlay that draws their words and shows
  /// them upright and straight as asked; null when there is nothing to draw or show (no page
  /// has words and none is to be turned or straightened, or the layer could not be made), and
  /// null when the host cancels (the job is then recorded as cancelled after the scan).
  PageOverlay* collect(const std::string& tiffPath, int pageCount);

  /// Whether the conversion given `collect`'s overlay drew it (its pages carry their words).
  bool drawn() const;

  /// Stops the recognition (the host cancelled): the pages at work are given up at once.
  void stop() { session_.reset(); }

  /// After the conversion that drew `collect`'s overlay: reports every page without its layer
  /// (code 9) and records whether the job has the layer it asked for.
  void conclude();

 private:
  JobTextLayer(ComponentState& state, const TextLayerOptions& asked) : state_(state), asked_(asked) {}
  void takeFinished(int waitMilliseconds);

  ComponentState& state_;
  TextLayerOptions asked_;
  std::unique_ptr<RecognitionSession> session_;
  bool opened_ = false;
  std::map<int, PageRecognition> pages_;  // by TIFF page
  int queued_ = 0;
  int reported_ = 0;  // pages done that progress told of
  std::unique_ptr<PageOverlay> overlay_;  // the PDF editing module's
};

}  // namespace autotallix
