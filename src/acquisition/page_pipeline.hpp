// Saving the pages of a scan while the next pages are scanned.
//
// `PagePipeline::save` does what fnSaveScan does for the page that the image control holds, but
// the page is compressed and written on a thread of the image control, and the save is ended
// (the page counted and shown, or its failure reported as fnSaveScan reports it) at a later
// save, once it is done, or when the pipeline finishes. The page loop calls ScanPage in
// between, so the device delivers the next page while the pages before it are compressed: one
// grey or colour page in flight, a few black-and-white ones (see `ImageControl::beginSaveAs`).
// Pages enter the TIFF in the order saved, and every message comes out as, and in the order,
// it would without the overlap.
#pragma once

#include <cstdint>
#include <deque>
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

  /// Ends the saves that are done (and the oldest ones while no more may be in flight), then
  /// begins the save of the page the image control holds.
  /// Each page saved is reported as the job's progress, then to the job's `onPageSaved`; with
  /// the job's "SkipBlankPages" on, each is examined as it is compressed, and a blank one is
  /// added to the job's blank pages. Where the job has an `onPageSaved`, the save is ended at
  /// once, so that the page is handed over before the next sheet comes.
  void save();
  /// Ends the last save; the number of pages saved. Raises a RuntimeError (6, Overflow) when
  /// the count would pass the 32-bit range.
  std::int32_t finish();

 private:
  // Ends the oldest save begun.
  void end();

  ComponentState& state_;
  ScanForm& form_;
  std::string path_;
  std::int32_t compression_;
  bool append_;
  // The saves begun and not yet ended, oldest first: what failed before its write started,
  // or null for a write in flight in the image control.
  std::deque<std::exception_ptr> pending_;
  std::int32_t pages_ = 0;
};

}  // namespace autotallix
