#include "ocr/text_layer_engine.hpp"

#include <omp.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <condition_variable>
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <memory>
#include <thread>

#include "core/error.hpp"
#include "ocr/invisible_font.hpp"
#include "ocr/page_content.hpp"
#include "ocr/page_raster.hpp"
#include "ocr/recogniser.hpp"
#include "ocr/text_layer.hpp"
#include "pdf/flate.hpp"
#include "pdf/pdf_update.hpp"

namespace autotallix {

namespace {

// The most bands a page is cut into for workers that would otherwise wait.
constexpr int kMaxBands = 4;

struct PageWork {
  int index = 0;  // in the PDF, from 0
  std::vector<PlacedImage> images;
  int bands = 1;  // recognised in this many horizontal bands at once
  // Filled by the workers:
  std::vector<std::vector<RecognisedLine>> bandLines;
  int bandsLeft = 1;
  std::string fault;  // the first band's fault, if any
  QPDFMatrix pixelToPage;
  bool done = false;  // every band recognised

  std::vector<RecognisedLine> lines() const {
    std::vector<RecognisedLine> all;
    for (const auto& band : bandLines) all.insert(all.end(), band.begin(), band.end());
    return all;
  }
};

// One band of one page: what a worker takes up at a time.
struct WorkUnit {
  std::size_t page = 0;
  int band = 0;
};

// What the workers share; every field is guarded by `mutex`, the PDF too.
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<PageWork>& work;
  std::vector<WorkUnit> units;
  std::size_t next = 0;     // the next unit to take up
  int finished = 0;         // pages done (recognised or failed)
  int workersEnded = 0;
  std::vector<PageFault> faults;
  std::unique_ptr<Recogniser> first;  // loaded on the calling thread; the first worker takes it
  std::string workerFailure;
  explicit Shared(std::vector<PageWork>& w) : work(w) {}
};

bool stopRequested(const TextLayerOptions& options) { return options.cancel != nullptr && options.cancel->load(); }

void runWorker(Shared& shared, const TextLayerOptions& options, bool reportsProgress) {
  const int total = static_cast<int>(shared.work.size());
  std::unique_ptr<Recogniser> engine;
  {
    std::lock_guard lock(shared.mutex);
    engine = std::move(shared.first);  // the engine loaded on the calling thread, for one worker
  }
  try {
    if (!engine) engine = std::make_unique<Recogniser>(options.languages);
  } catch (const std::exception& error) {
    std::lock_guard lock(shared.mutex);
    if (shared.workerFailure.empty()) shared.workerFailure = error.what();
    ++shared.workersEnded;
    shared.changed.notify_all();
    return;
  }
  if (reportsProgress && options.onProgress) options.onProgress(0, total);
  while (true) {
    PageWork* page = nullptr;
    int band = 0;
    std::vector<ImageSamples> images;
    std::string fault;
    {
      std::lock_guard lock(shared.mutex);
      if (stopRequested(options) || shared.next >= shared.units.size()) break;
      const WorkUnit unit = shared.units[shared.next++];
      page = &shared.work[unit.page];
      band = unit.band;
      try {
        images = readPageImages(page->images);  // reads the PDF: only under the lock
      } catch (const std::exception& error) {
        fault = error.what();
      }
    }
    std::vector<RecognisedLine> lines;
    QPDFMatrix pixelToPage;
    if (fault.empty()) {
      try {
        Raster raster = pageRaster(images);
        images.clear();
        pixelToPage = raster.pixelToPage;
        const std::vector<int> edges = bandEdges(raster, page->bands);
        if (edges[band] < edges[band + 1]) {
          lines = engine->recognise(raster, edges[band], edges[band + 1], options.cancel, options.pageDeadlineSeconds);
        }
      } catch (const std::exception& error) {
        fault = error.what();
        lines.clear();
      }
    }
    int finished = -1;
    {
      std::lock_guard lock(shared.mutex);
      page->bandLines[band] = std::move(lines);
      page->pixelToPage = pixelToPage;
      if (page->fault.empty()) page->fault = fault;
      if (--page->bandsLeft == 0) {
        page->done = page->fault.empty();
        if (!page->done && !stopRequested(options)) shared.faults.push_back(PageFault{page->index + 1, page->fault});
        if (!page->done) page->bandLines.clear();
        finished = ++shared.finished;
      }
      shared.changed.notify_all();
    }
    if (finished >= 0 && reportsProgress && options.onProgress) options.onProgress(finished, total);
  }
  std::lock_guard lock(shared.mutex);
  ++shared.workersEnded;
  shared.changed.notify_all();
}

// Waits for the workers, passing their progress on from the calling thread.
void coordinate(Shared& shared, const TextLayerOptions& options, int workers) {
  std::unique_lock lock(shared.mutex);
  int reported = -1;
  while (true) {
    if (shared.finished != reported && options.onProgress) {
      reported = shared.finished;
      const int total = static_cast<int>(shared.work.size());
      lock.unlock();
      options.onProgress(reported, total);
      lock.lock();
      continue;
    }
    if (shared.workersEnded >= workers) break;
    shared.changed.wait(lock);
  }
}

void recogniseAll(std::vector<PageWork>& work, const TextLayerOptions& options, TextLayerResult& result) {
  Shared shared(work);
  shared.first = std::make_unique<Recogniser>(options.languages);  // a language that is missing fails here, before any work
  // Where the workers outnumber the pages, pages are cut into bands recognised at once: as many
  // as make the rounds of work the shortest (10 pages on 15 workers: 3 bands, 2 rounds of a
  // third of a page each, instead of one round of a whole page).
  const int wanted = std::max(1, options.threads > 0 ? options.threads : defaultOcrThreads());
  const int pages = static_cast<int>(work.size());
  int bands = 1;
  for (int b = 2; b <= kMaxBands; ++b) {
    const auto rounds = [&](int n) { return static_cast<double>((pages * n + wanted - 1) / wanted) / n; };
    if (rounds(b) < rounds(bands) - 1e-9) bands = b;
  }
  for (std::size_t p = 0; p < work.size(); ++p) {
    work[p].bands = bands;
    work[p].bandsLeft = bands;
    work[p].bandLines.assign(bands, {});
    for (int b = 0; b < bands; ++b) shared.units.push_back(WorkUnit{p, b});
  }
  const int threads = std::min<int>(wanted, static_cast<int>(shared.units.size()));
  // The workers are an OpenMP team: Tesseract's own parallel loops then run nested, on the
  // worker's thread alone, instead of each spinning up threads of its own on the same cores.
#pragma omp parallel num_threads(threads + 1)
  {
    const int team = omp_get_num_threads();
    if (omp_get_thread_num() == 0 && team > 1) {
      coordinate(shared, options, team - 1);
    } else {
      runWorker(shared, options, team == 1);
    }
  }
  if (shared.finished < static_cast<int>(work.size()) && !stopRequested(options)) {
    // Every worker failed to load its engine.
    for (PageWork& page : work) {
      if (!page.done) result.faults.push_back(PageFault{page.index + 1, shared.workerFailure});
    }
  }
  result.cancelled = stopRequested(options);
  for (PageFault& fault : shared.faults) result.faults.push_back(std::move(fault));
  std::sort(result.faults.begin(), result.faults.end(),
            [](const PageFault& a, const PageFault& b) { return a.page < b.page; });
}

std::string uniqueName(QPDFObjectHandle dict, std::string name) {
  while (dict.isDictionary() && dict.hasKey(name)) name += "x";
  return name;
}

}  // namespace

TextLayerResult writeTextLayer(const std::string& pdfPath, const TextLayerOptions& options) {
  TextLayerResult result;
  PdfUpdate update(pdfPath);
  std::vector<QPDFObjectHandle>& pages = update.pages();
  result.pages = static_cast<int>(pages.size());
  std::vector<PageWork> work;
  try {
    for (std::size_t i = 0; i < pages.size(); ++i) {
      PageContent content;
      try {
        content = readPageContent(pages[i]);
      } catch (const std::exception& error) {
        result.faults.push_back(PageFault{static_cast<int>(i) + 1, std::string("unreadable content: ") + error.what()});
        continue;
      }
      if (content.hasText) {
        ++result.withText;
      } else if (!content.images.empty()) {
        work.push_back(PageWork{static_cast<int>(i), std::move(content.images), {}, {}, false});
      }
    }
  } catch (const std::exception& error) {
    throw RuntimeError(err::PdfError, "Unable to read the PDF \"" + pdfPath + "\": " + error.what());
  }
  if (work.empty()) return result;

  Recogniser::silenceDiagnostics();
  recogniseAll(work, options, result);
  if (result.cancelled) return result;

  InvisibleFont font;
  std::map<int, std::string> contents;  // page index -> its text operators
  const std::string fontName = "/ATxT0";
  for (const PageWork& page : work) {
    if (!page.done || page.lines().empty()) continue;
    QPDFObjectHandle fonts = QPDFPageObjectHelper(pages[page.index]).getAttribute("/Resources", false);
    const std::string name = uniqueName(fonts.isDictionary() ? fonts.getKey("/Font") : fonts, fontName);
    contents[page.index] = name + "\n" + textLayerContent(page.lines(), page.pixelToPage, font, name);
  }
  if (contents.empty()) return result;
  try {
    QPDF& pdf = update.newObjects();
    const QPDFObjectHandle fontObject = font.embed(pdf);
    const QPDFObjectHandle save = pdf.newStream("q\n");
    for (auto& [index, text] : contents) {
      const std::string name = text.substr(0, text.find('\n'));
      QPDFPageObjectHelper page(pages[index]);
      QPDFObjectHandle resources = page.getAttribute("/Resources", false);
      resources = resources.isDictionary() ? resources.shallowCopy() : QPDFObjectHandle::newDictionary();
      QPDFObjectHandle fontDict = resources.getKey("/Font");
      fontDict = fontDict.isDictionary() ? fontDict.shallowCopy() : QPDFObjectHandle::newDictionary();
      fontDict.replaceKey(name, fontObject);
      resources.replaceKey("/Font", fontDict);
      pages[index].replaceKey("/Resources", resources);
      // The page's own content may leave its graphics state changed: the text is set after
      // it is restored.
      page.addPageContents(save, true);
      page.addPageContents(newFlateStream(pdf, "Q\nq\n" + text.substr(text.find('\n') + 1) + "Q\n"), false);
      update.changed(pages[index]);
      ++result.recognised;
    }
  } catch (const RuntimeError&) {
    throw;
  } catch (const std::exception& error) {
    throw RuntimeError(err::PdfError, "Unable to add the text layer to \"" + pdfPath + "\": " + error.what());
  }
  saveUpdatedPdf(update.finish(), pdfPath);
  result.changed = true;
  return result;
}

}  // namespace autotallix
