#include "pdf/pdf_conversion.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "core/component_state.hpp"
#include "core/crash_point.hpp"
#include "core/error.hpp"
#include "core/file_names.hpp"
#include "core/safe_file.hpp"
#include "core/text_forms.hpp"
#include "messages/message_presenter.hpp"
#include "messages/messages.hpp"
#include "pdf/pdf_toolkit.hpp"
#include "pdf/stamp.hpp"
#include "pdf/tiff_reader.hpp"
#include "settings/settings_store.hpp"

namespace autotallix {

namespace {

// Where a conversion puts its PDF.
struct PdfTarget {
  std::string base;  // the name the PDF is called after
  bool freeName;     // "Overwrite" 0: the first free name from `base` on, taken when published
};

PdfTarget targetFor(ComponentState& state, const std::string& base) {
  return {base, toNumber(state.store().getDefault("Overwrite", 0L), "Overwrite") == 0};
}

struct ToolkitOutcome {
  std::int32_t result;
  std::string text;    // the result's listed text, else the toolkit's words
  std::string detail;  // the toolkit's words beside a listed text
  bool headerDrawn = false;  // the stamp's header is on every page
  std::string notice;        // what the header left out (characters no font has)
};

// One conversion by a toolkit object of its own, released before the result is looked at.
// With `headerLine`, the toolkit is asked to stamp in the same pass.
// With `textLayer`, it is asked to draw that too.
ToolkitOutcome runToolkit(ComponentState& state, const std::string& tiffPath, const std::string& pdfPath,
                          const std::string* headerLine, const std::vector<int>& leaveOut, PageOverlay* textLayer) {
  const std::unique_ptr<PdfToolkit> toolkit = makePdfToolkit(state);
  if (headerLine != nullptr) setStampHeader(*toolkit, *headerLine);
  toolkit->leaveOut(leaveOut);
  if (textLayer != nullptr) toolkit->setTextLayer(textLayer);
  ToolkitOutcome outcome{toolkit->TIFFToPDF(tiffPath, pdfPath), {}, toolkit->errorText()};
  outcome.headerDrawn = headerLine != nullptr && outcome.result == pdf_result::Success && toolkit->headerDrawn();
  if (outcome.headerDrawn) outcome.notice = toolkit->noticeText();
  // A listed text says what kind of failure, as hosts and log readers expect it, and stands
  // alone: the toolkit's words (which page, and why) are then the message's detail. A result
  // without a listed text is the toolkit's own, and its words are the text.
  outcome.text = pdfResultText(outcome.result, outcome.detail);
  if (outcome.text == outcome.detail) outcome.detail.clear();
  return outcome;
}

// The PDF made under a temporary name, published under the first free name once complete, so
// that a crash never leaves an empty or half-made file under a final name and two conversions
// in one folder never take the same name.
struct Conversion {
  ToolkitOutcome outcome;
  std::string pdfPath;  // the published PDF; the base name when the toolkit wrote nothing
  bool written = false;  // a complete, non-empty PDF is under `pdfPath`
  bool stamped = false;  // and it carries the stamp, drawn in the same pass
};

// The stamp's header line for the PDF that will be called `pdfPath`, when the TIFF's pages
// can be counted; otherwise none (the conversion then says what is wrong with the TIFF).
std::optional<std::string> headerLineFor(ComponentState& state, const std::string& tiffPath,
                                         const std::string& pdfPath, const std::string& stampText, int leftOut) {
  try {
    return stampHeaderLine(state, pdfPath, stampText, TiffReader(tiffPath).pageCount() - leftOut);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// With `stampText`, the stamp is drawn in the conversion's pass where the toolkit can: the
// header names the PDF, so under a free name the name is chosen before the pages are written
// and taken only if still free (else the pages are written again, and stamped after).
// The TIFF's pages in `leaveOut` are not written.
Conversion convert(ComponentState& state, const std::string& tiffPath, const PdfTarget& target,
                   const std::string* stampText = nullptr, const std::vector<int>& leaveOut = {},
                   PageOverlay* textLayer = nullptr) {
  const int leftOut = static_cast<int>(leaveOut.size());
  const std::string folder = folderOf(target.base);
  sweepStaleTemporaries(folder);
  Conversion conversion;
  if (!target.freeName) {
    const std::optional<std::string> line =
        stampText != nullptr ? headerLineFor(state, tiffPath, target.base, *stampText, leftOut) : std::nullopt;
    conversion.outcome = runToolkit(state, tiffPath, target.base, line ? &*line : nullptr, leaveOut, textLayer);
    conversion.pdfPath = target.base;
    std::int64_t size = 0;
    conversion.written = conversion.outcome.result == pdf_result::Success && isOrdinaryFile(target.base, &size) && size > 0;
    conversion.stamped = conversion.written && conversion.outcome.headerDrawn;
    return conversion;
  }
  if (target.base.size() < 4) throw RuntimeError(err::InvalidProcedureCall, "Invalid PDF name \"" + target.base + "\"");
  const std::string stem = target.base.substr(0, target.base.size() - 4);
  for (bool stamping = stampText != nullptr;; stamping = false) {
    const std::string name = stamping ? fnPdfFileName(target.base) : std::string();
    const std::optional<std::string> line =
        stamping ? headerLineFor(state, tiffPath, name, *stampText, leftOut) : std::nullopt;
    TemporaryFile temporary(folder, bareFileName(target.base));
    conversion = Conversion{};
    conversion.outcome = runToolkit(state, tiffPath, temporary.path(), line ? &*line : nullptr, leaveOut, textLayer);
    conversion.pdfPath = target.base;
    if (conversion.outcome.result != pdf_result::Success) return conversion;
    crashPoint("convert.written");
    std::int64_t size = 0;
    if (!isOrdinaryFile(temporary.path(), &size) || size == 0) {
      // Success said, nothing written: the name the PDF would have had, where no file is.
      conversion.pdfPath = fnPdfFileName(target.base);
      return conversion;
    }
    if (conversion.outcome.headerDrawn) {
      // Another job took the name while the pages were written: again, and stamped after.
      if (!temporary.publishNew(name)) continue;
      conversion.pdfPath = name;
      conversion.stamped = true;
    } else {
      conversion.pdfPath = temporary.publishUnderFreeName(stem, ".pdf");
    }
    conversion.written = true;
    crashPoint("convert.published");
    return conversion;
  }
}

}  // namespace

namespace {

// The blank pages that the job's PDF leaves out: those found in this very TIFF when
// "SkipBlankPages" is on, unless every page is blank (a PDF must keep a page: all are kept,
// and the log says why).
std::vector<int> blankPagesToLeaveOut(ComponentState& state, const std::string& tiffPath) {
  const JobRecord& job = state.job;
  if (!job.skipBlankPages || job.blankPages.empty() || tiffPath != job.tiffFile) return {};
  int pages = 0;
  try {
    pages = TiffReader(tiffPath).pageCount();
  } catch (const std::exception&) {
    return {};  // the conversion says what is wrong with the TIFF
  }
  std::vector<int> leaveOut;
  for (const std::int32_t page : job.blankPages) {
    if (page >= 0 && page < pages && std::find(leaveOut.begin(), leaveOut.end(), page) == leaveOut.end()) {
      leaveOut.push_back(page);
    }
  }
  if (static_cast<int>(leaveOut.size()) < pages) return leaveOut;
  fnWriteLog(state, message_code::Notice,
             pages == 1 ? "The page scanned is blank: it is kept, as a PDF needs a page"
                        : "All " + std::to_string(pages) + " pages scanned are blank: all are kept, as a PDF needs a page");
  return {};
}

}  // namespace

std::string pdfResultText(int result, const std::string& toolkitText) {
  switch (result) {
    case pdf_result::InvalidTiff: return "Invalid TIF file";
    case -998:
    case -997: return "PDF driver is not registered";
    case pdf_result::InputNotOpened: return "Unable to open input file for pdf conversion";
    default: return toolkitText;  // the toolkit's own results say their cause
  }
}

namespace {

// A failed conversion's description for an error raised to a caller: its text, with the
// toolkit's words in brackets beside a listed text.
std::string pdfFailureDescription(const std::string& text, const std::string& detail) {
  if (text.empty()) return detail.empty() ? "PDF conversion failed" : detail;
  return detail.empty() ? text : text + " (" + detail + ")";
}

}  // namespace

std::string convertTiffFile(ComponentState& state, const std::string& tiffPath, const std::string& pdfPath) {
  PdfTarget target{pdfPath, false};
  if (pdfPath.empty()) {
    const auto dot = tiffPath.rfind('.');
    const auto slash = tiffPath.rfind('/');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    target = targetFor(state, (hasExtension ? tiffPath.substr(0, dot) : tiffPath) + ".pdf");
  }
  Conversion conversion = convert(state, tiffPath, target);
  ToolkitOutcome& outcome = conversion.outcome;
  if (outcome.result != pdf_result::Success) {
    throw RuntimeError(outcome.result, pdfFailureDescription(outcome.text, outcome.detail));
  }
  return conversion.pdfPath;
}

std::string fnPdfFileName(const std::string& basePdfPath) {
  if (!isOrdinaryFile(basePdfPath)) return basePdfPath;
  if (basePdfPath.size() < 4) throw RuntimeError(err::InvalidProcedureCall, "Invalid PDF name \"" + basePdfPath + "\"");
  return takeFreeName(basePdfPath.substr(0, basePdfPath.size() - 4), ".pdf",
                      [](const std::string& candidate) { return !isOrdinaryFile(candidate); }, TakenBy::OrdinaryFile);
}

void fnDeleteFile(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    throw RuntimeError(err::FileNotFound, "File not found \"" + path + "\"");
  }
  if (::unlink(path.c_str()) != 0) throw fileError(errno, "Unable to delete", path);
}

std::string fnConvertToPdf(ComponentState& state, const std::string& tiffPath, const std::string& pdfBase,
                           PageOverlay* textLayer) {
  if (tiffPath.empty()) return {};
  try {
    if (tiffPath.size() < 4) throw RuntimeError(err::InvalidProcedureCall, "Invalid procedure call or argument");
    const PdfTarget target = targetFor(state, pdfBase.empty() ? tiffPath.substr(0, tiffPath.size() - 4) + ".pdf" : pdfBase);
    state.reportProgress(JobPhase::Converting, 0, 1);
    // A job that stamps has the stamp drawn in the conversion's pass. The settings are read
    // again below, where the separate stamp reads them: one that cannot be read fails there.
    SettingsStore& settings = state.store();
    std::optional<std::string> inPassStamp;
    try {
      if (toNumber(settings.getDefault("AddStamp", 0L), "AddStamp") == 1) {
        inPassStamp = settings.getDefault("StampText", "Auto Tallix");
      }
    } catch (const std::exception&) {
    }
    const std::vector<int> leaveOut = blankPagesToLeaveOut(state, tiffPath);
    const Conversion conversion =
        convert(state, tiffPath, target, inPassStamp ? &*inPassStamp : nullptr, leaveOut, textLayer);
    const ToolkitOutcome& outcome = conversion.outcome;
    if (outcome.result != pdf_result::Success) {
      fnShowMessage(state, outcome.result, std::to_string(outcome.result) + " - " + outcome.text, style::Critical,
                    kMessageTitle, outcome.detail);
      return {};
    }
    state.reportProgress(JobPhase::Converting, 1, 1);
    SettingsStore& store = state.store();
    const std::string& pdfPath = conversion.pdfPath;
    if (conversion.written) {
      state.job.pdfFile = pdfPath;  // this job's PDF exists, whatever the later steps do
      state.job.blankPagesLeftOut = static_cast<std::int32_t>(leaveOut.size());
      // The PDF's name is on disk (its folder synced) before the pages' only other copy goes.
      fnDeleteFile(tiffPath);
    }
    const std::string stampText = store.getDefault("StampText", "Auto Tallix");
    if (toNumber(store.getDefault("AddStamp", 0L), "AddStamp") == 1) {
      state.reportProgress(JobPhase::Stamping, 0, 1);
      if (!conversion.stamped) {
        fnStampPdf(state, pdfPath, stampText);
      } else if (!conversion.outcome.notice.empty()) {
        fnWriteLog(state, message_code::Notice, conversion.outcome.notice);  // as the separate stamp logs it
      }
      state.reportProgress(JobPhase::Stamping, 1, 1);
    }
    return pdfPath;
  } catch (const NoFreeName& error) {
    // Not silent: every job of this name would fail so, and the operator must learn why and
    // where the pages are.
    fnShowMessage(state, message_code::StepFailed, error.description() + "; the pages are kept in \"" + tiffPath + "\"",
                  style::Critical, kMessageTitle);
    return {};
  } catch (...) {
    return {};
  }
}

}  // namespace autotallix
