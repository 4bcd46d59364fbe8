// Saving the pages of a scan while the next page is scanned.
//
// `PagePipeline::save` does what fnSaveScan does for the page that the image control holds, but
// the page is compressed and written on the image control's writer thread, and the save is
// ended (the page counted and shown, or its failure reported as fnSaveScan reports it) only
// when the next page is saved or the pipeline finishes. The page loop calls ScanPage in
// between, so the device delivers page N+1 while page N is compressed: one page is written
// while one is read, never more. Pages enter the TIFF in the order saved, and every message
// comes out as, and in the order, it would without the overlap.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace autotallix {

struct ComponentState;
class ScanForm;

/// Saves the page that the form's image control holds; 1 when saved, 0 when saving failed
/// (reported with code 9: "fnSaveScan", two blanks, the description and the error number).
std::int32_t fnSaveScan(ComponentState& state, ScanForm& form, const std::string& path, std::int32_t compression,
                        bool append);

class PagePipeline {
 public:
  /// Saves go to `path` with fnSaveScan's compression and append flag.
  PagePipeline(ComponentState& state, ScanForm& form, std::string path, std::int32_t compression, bool append);
  /// Ends a save still in flight (an error is leaving the page loop), as `finish` would.
  ~PagePipeline();
  PagePipeline(const PagePipeline&) = delete;
  PagePipeline& operator=(const PagePipeline&) = delete;

  /// Ends the previous page's save, then begins the save of the page the image control holds.
  /// Each page saved is reported as the job's progress, then to the job's `onPageSaved`; with
  /// the job's "SkipBlankPages" on, each is examined as it is compressed, and a blank one is
  /// added to the job's blank pages.
  void save();
  /// Ends the last save; the number of pages saved. Raises a RuntimeError (6, Overflow) when
  /// the count would pass the 32-bit range.
  std::int32_t finish();

 private:
  void end();

  ComponentState& state_;
  ScanForm& form_;
  std::string path_;
  std::int32_t compression_;
  bool append_;
  bool pending_ = false;
  std::exception_ptr beginFailure_;  // a save that failed before its write started
  std::int32_t pages_ = 0;
};

}  // namespace autotallix
