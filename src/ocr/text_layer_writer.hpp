// Making a PDF searchable: a text layer on every page that shows a scanned image and has no
// text of its own.
//
// `addTextLayer` reads the PDF, recognises its pages in parallel, one Tesseract engine per
// worker (as many workers as the machine has cores, or as asked, and as the memory has room
// for; where they outnumber the pages, each page is cut into up to four bands between its text
// lines, recognised at once), each worker a thread of the component's own on which the engine
// makes no threads of its own, each page's image decoded only when a worker takes it up, and
// adds the invisible words of every page as an update
// appended to the file, written under a temporary name and renamed into place: a crash leaves
// the old file or the new one, and the images stay byte for byte as they were. Pages that
// show text already (a header stamp does not count) and pages without an image are left
// alone. A page that cannot be read or recognised gets no text and is reported; the others
// get theirs. Where not even one engine can start (no memory for it, no thread), every page
// is reported so: the host's process goes on.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/private_api.hpp"
#include "settings/setting_checks.hpp"

namespace autotallix {

struct ComponentState;

struct TextLayerOptions {
  std::string languages;            // Tesseract codes, "eng" or "deu+eng"; "": no text, pages
                                    // turned or straightened only
  bool autoRotate = false;          // a page found turned is shown upright by its /Rotate
  bool deskew = false;              // a skewed page is drawn straight (the image untouched)
  int threads = 0;                  // workers; 0: AUTOTALLIX_OCR_THREADS, else the usable cores
  int pageDeadlineSeconds = 180;    // a page that takes longer is given up
  /// Told, on the calling thread, how many of the pages to recognise are done.
  std::function<void(int done, int total)> onProgress;
  const std::atomic<bool>* cancel = nullptr;  // set to stop: the file is then left as it was
};

struct PageFault {
  int page = 0;  // counted from 1
  std::string description;
};

struct TextLayerResult {
  int pages = 0;       // pages of the PDF
  int withText = 0;    // left alone: they show text already
  int recognised = 0;  // given a text layer (words found)
  int turned = 0;      // given a new /Rotate (autoRotate)
  int straightened = 0;  // drawn straight (deskew)
  std::vector<PageFault> faults;
  bool cancelled = false;
  bool changed = false;  // the file was replaced
};

/// Adds the text layer to the PDF at `pdfPath` in place, and shows its pages upright and
/// straight as asked. Raises a RuntimeError before changing anything when the PDF cannot be
/// read, when neither languages nor a turn or straightening are asked for, or when the
/// languages or, for `autoRotate`, the orientation model cannot be loaded (err::OcrError, with
/// the Debian package to install), and a file error when the new file cannot be written.
AUTOTALLIX_PRIVATE_API TextLayerResult addTextLayer(const std::string& pdfPath, const TextLayerOptions& options);

/// The workers `addTextLayer` uses for `threads` = 0.
AUTOTALLIX_PRIVATE_API int defaultOcrThreads();

/// Whether a text layer can be made in `languages` (blanks: none is asked for): nullopt, or
/// why not, with the error a text layer would raise: codes that are not language names (5),
/// a language that is not installed or a recognition module that cannot be loaded (1040).
/// Loads the module and the languages; reads no PDF. A `LanguageCheck` of the settings' rules:
/// given `kOrientationModel`, whether pages can be turned upright (1040: the module or its
/// orientation model, tesseract-ocr-osd, cannot be loaded).
AUTOTALLIX_PRIVATE_API std::optional<SettingProblem> checkOcrLanguages(const std::string& languages);


class SettingsStore;

/// What the job's text layer is asked for in `store` ("OcrLanguage", "AutoRotate", "Deskew";
/// the job refused values it cannot use before it scanned); none: no languages, neither switch.
TextLayerOptions storedTextLayerOptions(const SettingsStore& store);

/// How the messages of a job's text-layer step asked for `options` say what it could not do:
/// for one page ("has no text layer"), for every page ("the PDF has no text layer") and for the
/// document that is therefore not filed ("its text layer is missing"); where no words were
/// asked, what was: the pages turned upright, straightened, or both.
struct TextLayerShortfall {
  std::string page, pages, document;
};
AUTOTALLIX_PRIVATE_API TextLayerShortfall textLayerShortfall(const TextLayerOptions& options);

/// The job's text-layer step: when "OcrLanguage", "AutoRotate" or "Deskew" is set, adds the
/// layer to the job's PDF and turns and straightens its pages as asked,
/// reporting "recognising page N of M" through the state's progress hook, and records in the
/// job whether every page that needed text got it. Never raises: a language that is not
/// installed, a page that cannot be read, or any other fault is a code-9 message, and the PDF
/// stays as it is (or without text on that page). A host's cancel stops it and leaves the PDF
/// as it was.
void addJobTextLayer(ComponentState& state, const std::string& pdfPath);

}  // namespace autotallix
