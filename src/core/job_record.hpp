// What one scan job has done so far.
//
// Each step of the job's road writes its part of the record: the page loop the pages it saved
// and how the device's batch ended, the conversion the PDF it wrote, the filing whether it was
// asked for and whether it succeeded. The rule for the job's outcome reads it. A host follows
// the job through the progress hook and may ask it to stop from another thread.
#pragma once

#include <autotallix/message.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace autotallix {

/// The step a job is in.
enum class JobPhase { Scanning, Converting, Stamping, Recognising, Filing };

/// How the device's batch ended.
enum class BatchEnd {
  Complete,     // the device had no more pages, or the page limit was reached
  DeviceFault,  // the device reported a fault (jam, open cover, I/O error, gone)
  Stalled,      // the device delivered nothing within the stall limit and was cancelled
  Cancelled,    // the host asked the job to stop
};

/// One report of progress: `done` of `total` in `phase`; `total` is 0 when it is not known
/// (the pages of a feeder batch).
struct JobProgress {
  JobPhase phase = JobPhase::Scanning;
  int done = 0;
  int total = 0;
};

/// One message the job gave: its code and listed text as shown and logged, and what a person
/// needs beyond it (which page, the system's own words), kept out of the listed text.
using JobMessage = Message;

struct JobRecord {
  std::int32_t pagesSaved = 0;
  BatchEnd batchEnd = BatchEnd::Complete;
  std::string deviceReport;  // the device's own words for an early end, e.g. "Document feeder jammed"
  std::string tiffFile;      // this job's own TIFF, once its first page is saved
  bool skipBlankPages = false;       // "SkipBlankPages": blank pages are left out of the PDF
  std::vector<std::int32_t> blankPages;  // the pages of `tiffFile` (from 0) found blank
  std::int32_t blankPagesLeftOut = 0;    // the blank pages the PDF was written without
  std::string pdfFile;       // this job's own PDF, once written (also when a later step fails)
  bool filingAsked = false;
  bool filed = false;
  bool textLayerAsked = false;
  bool textLayerMade = false;     // every page that needed text got it
  std::string textLayerShortfall;  // what the document lacks when not made: "its text layer is missing"
  bool cancelledAfterScan = false;  // the host's cancel came during the text layer or the filing
  std::vector<JobMessage> messages;  // every message of the job, in order
  /// Told, on the job's thread, of each page complete in `tiffFile` (from 0) as it is saved:
  /// the text layer takes it up while the next pages are scanned.
  std::function<void(int tiffPage)> onPageSaved;

  /// True when the host cancelled the job, while it scanned or after.
  bool cancelled() const noexcept { return batchEnd == BatchEnd::Cancelled || cancelledAfterScan; }

  /// True when the batch ended before the device ran out of pages.
  bool endedEarly() const noexcept { return batchEnd != BatchEnd::Complete; }
};

}  // namespace autotallix
