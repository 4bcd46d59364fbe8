#include "pdf/pdf_conversion.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "core/component_state.hpp"
#include "core/error.hpp"
#include "core/file_names.hpp"
#include "core/text_forms.hpp"
#include "messages/message_presenter.hpp"
#include "messages/messages.hpp"
#include "pdf/pdf_toolkit.hpp"
#include "pdf/stamp.hpp"
#include "settings/settings_store.hpp"

namespace autotallix {

namespace {

// Creates `path` empty, only if nothing of that name exists: the name is then this
// conversion's, even when another process looks for a free name in the same folder.
bool claim(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  if (errno == EEXIST) return false;
  throw fileError(errno, "Unable to create", path);
}

// Removes a name that this conversion claimed but did not fill.
void releaseClaim(const std::string& path) {
  std::int64_t size = -1;
  if (isOrdinaryFile(path, &size) && size == 0) ::unlink(path.c_str());
}

// The name a conversion writes to: `base` itself, or with "Overwrite" 0 the first free name,
// then claimed for this conversion.
std::string targetName(ComponentState& state, const std::string& base, bool& claimed) {
  if (toNumber(state.store().getDefault("Overwrite", 0L), "Overwrite") != 0) return base;
  std::string name = fnPdfFileName(base);
  claimed = true;
  return name;
}

struct ToolkitOutcome {
  std::int32_t result;
  std::string text;    // the result's text
  std::string detail;  // what the toolkit said of its failure
};

// One conversion by a toolkit object of its own, released before the result is looked at.
ToolkitOutcome runToolkit(ComponentState& state, const std::string& tiffPath, const std::string& pdfPath) {
  const std::unique_ptr<PdfToolkit> toolkit = makePdfToolkit(state);
  ToolkitOutcome outcome{toolkit->TIFFToPDF(tiffPath, pdfPath), {}, toolkit->errorText()};
  outcome.text = pdfResultText(outcome.result, outcome.detail);
  return outcome;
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

std::string convertTiffFile(ComponentState& state, const std::string& tiffPath, const std::string& pdfPath) {
  std::string target = pdfPath;
  bool claimed = false;
  if (target.empty()) {
    const auto dot = tiffPath.rfind('.');
    const auto slash = tiffPath.rfind('/');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    target = targetName(state, (hasExtension ? tiffPath.substr(0, dot) : tiffPath) + ".pdf", claimed);
  }
  ToolkitOutcome outcome = runToolkit(state, tiffPath, target);
  if (outcome.result != pdf_result::Success) {
    if (claimed) releaseClaim(target);
    if (!outcome.detail.empty() && outcome.text != outcome.detail) outcome.text += " (" + outcome.detail + ")";
    throw RuntimeError(outcome.result, outcome.text.empty() ? "PDF conversion failed" : outcome.text);
  }
  return target;
}

std::string fnPdfFileName(const std::string& basePdfPath) {
  if (claim(basePdfPath)) return basePdfPath;
  if (basePdfPath.size() < 4) throw RuntimeError(err::InvalidProcedureCall, "Invalid PDF name \"" + basePdfPath + "\"");
  const std::string stem = basePdfPath.substr(0, basePdfPath.size() - 4);
  for (long n = 1;; ++n) {
    if (n > std::numeric_limits<std::int16_t>::max()) throw RuntimeError(err::Overflow, "Overflow");
    const std::string candidate = stem + "_" + std::to_string(n) + ".pdf";
    if (claim(candidate)) return candidate;
  }
}

void fnDeleteFile(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    throw RuntimeError(err::FileNotFound, "File not found \"" + path + "\"");
  }
  if (::unlink(path.c_str()) != 0) throw fileError(errno, "Unable to delete", path);
}

std::string fnConvertToPdf(ComponentState& state, const std::string& tiffPath) {
  if (tiffPath.empty()) return {};
  std::string pdfPath;
  bool claimed = false;
  bool converted = false;
  try {
    if (tiffPath.size() < 4) throw RuntimeError(err::InvalidProcedureCall, "Invalid procedure call or argument");
    pdfPath = targetName(state, tiffPath.substr(0, tiffPath.size() - 4) + ".pdf", claimed);
    state.reportProgress(JobPhase::Converting, 0, 1);
    const ToolkitOutcome outcome = runToolkit(state, tiffPath, pdfPath);
    if (outcome.result != pdf_result::Success) {
      if (claimed) releaseClaim(pdfPath);
      fnShowMessage(state, outcome.result, std::to_string(outcome.result) + " - " + outcome.text, style::Critical,
                    kMessageTitle);
      return {};
    }
    SettingsStore& store = state.store();
    converted = true;
    std::int64_t size = 0;
    if (isOrdinaryFile(pdfPath, &size) && size > 0) {
      state.job.pdfFile = pdfPath;  // this job's PDF exists, whatever the later steps do
      fnDeleteFile(tiffPath);
    } else if (claimed) {
      releaseClaim(pdfPath);
    }
    const std::string stampText = store.getDefault("StampText", "Auto Tallix");
    if (toNumber(store.getDefault("AddStamp", 0L), "AddStamp") == 1) {
      state.reportProgress(JobPhase::Stamping, 0, 1);
      fnStampPdf(state, pdfPath, stampText);
    }
    return pdfPath;
  } catch (...) {
    if (claimed && !converted) releaseClaim(pdfPath);
    return {};
  }
}

}  // namespace autotallix
