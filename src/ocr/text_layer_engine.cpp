#include "ocr/text_layer_engine.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <condition_variable>
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <new>
#include <memory>
#include <system_error>
#include <thread>

#include "core/error.hpp"
#include "ocr/band_edges.hpp"
#include "ocr/engine_memory.hpp"
#include "ocr/invisible_font.hpp"
#include "ocr/ocr_language.hpp"
#include "ocr/page_content.hpp"
#include "ocr/page_geometry.hpp"
#include "ocr/page_raster.hpp"
#include "ocr/recogniser.hpp"
#include "ocr/text_layer_module.hpp"
#include "ocr/text_layer.hpp"
#include "pdf/content_balance.hpp"
#include "pdf/flate.hpp"
#include "pdf/pdf_update.hpp"
#include "pdf/upright_placement.hpp"

namespace autotallix {

namespace {

// The most bands a page is cut into for workers that would otherwise wait.
constexpr int kMaxBands = 4;
// What a language's model files usually weigh, for the first engine's room.
constexpr std::uint64_t kTypicalModelBytes = 4 * 1024 * 1024;

struct PageWork {
  int index = 0;  // in the PDF, from 0
  std::vector<PlacedImage> images;
  int bands = 1;  // recognised in this many horizontal bands at once
  // Filled by the workers:
  std::vector<std::vector<RecognisedLine>> bandLines;
  int bandsLeft = 1;
  std::string fault;  // the first band's fault, if any
  QPDFMatrix pixelToPage;  // of the raster the words were found on
  // How the page lies: the quarter turns found (none when the page does not tell), the skew,
  // and the turned raster's pixels to the page, before it was straightened.
  std::optional<int> turns;
  double skew = 0;
  QPDFMatrix turnedToPage;
  bool done = false;  // every band recognised
  // The page turned upright and straightened, while its bands are at work; set, with the
  // rows where the bands meet, by the worker that prepares the page.
  bool preparing = false, prepared = false;
  std::shared_ptr<const Raster> raster;
  std::vector<int> edges;
  // The page as read, while its reading may still leave its orientation to be found.
  std::shared_ptr<Raster> asRead;
  // Found while the bands were read, by a worker that would otherwise wait: used only where
  // the reading does not tell that the page is upright.
  bool orientationLooked = false;
  std::optional<int> turnsLooked;

  std::vector<RecognisedLine> lines() const {
    std::vector<RecognisedLine> all;
    for (const auto& band : bandLines) all.insert(all.end(), band.begin(), band.end());
    return all;
  }
};

// One band of one page, or its orientation (kOrientation): what a worker takes up at a time.
struct WorkUnit {
  std::size_t page = 0;
  int band = 0;
};
constexpr int kOrientation = -1;

// What the workers share; every field is guarded by `mutex`, the PDF too.
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<PageWork>& work;
  std::vector<WorkUnit> units;
  std::size_t next = 0;     // the next unit to take up
  int finished = 0;         // pages done (recognised or failed)
  int loadsEnded = 0;       // workers past loading their engine (loaded or not)
  int engines = 0;          // engines loaded
  int workersEnded = 0;
  std::vector<PageFault> faults;
  ModuleFault loadFault;    // why the last engine that failed to load did
  bool loadRaises = false;  // and that reason holds for every engine (a language not installed)
  std::uint64_t modelBytes = 0;  // of the first engine
  WorkerNeed need;          // of each worker after the first
  // Where the memory is tight, engines are loaded one at a time, each load checking that the
  // memory for it is still there; else at once (loading takes a good part of a second).
  std::mutex loading;
  bool loadOneAtATime = true;
  explicit Shared(std::vector<PageWork>& w) : work(w) {}
};

bool stopRequested(const TextLayerOptions& options) { return options.cancel != nullptr && options.cancel->load(); }

std::unique_ptr<Recogniser> loadEngine(Shared& shared, const TextLayerOptions& options, bool first) {
  std::unique_lock load(shared.loading, std::defer_lock);
  if (shared.loadOneAtATime) load.lock();
  ModuleFault fault;
  bool raises = false;
  std::unique_ptr<Recogniser> engine;
  try {
    if (!first && shared.loadOneAtATime && workersThatFit(memoryRoom(), shared.need, 1) < 1) {
      return nullptr;  // the first does the work
    }
    engine = std::make_unique<Recogniser>(options.languages, options.autoRotate);
  } catch (const RuntimeError& error) {
    fault = {error.number(), error.description()};
    raises = true;
  } catch (const std::bad_alloc&) {
    fault = {err::OcrError, "There is not enough memory to start the text recognition engine"};
  } catch (const std::exception& error) {
    fault = {err::OcrError, std::string("The text recognition engine cannot start: ") + error.what()};
  }
  const std::lock_guard lock(shared.mutex);
  if (engine) {
    ++shared.engines;
    if (first) shared.modelBytes = engine->modelBytes();
  } else {
    shared.loadFault = fault;
    shared.loadRaises = raises;
  }
  return engine;
}

// How the page whose reading `read` is lies: upright where the reading tells it, else as the
// orientation detection finds; a page found turned is read again, turned, whole. Only this
// worker touches the page's reading now.
void orientReading(Recogniser& engine, Raster& asRead, const std::vector<RecognisedLine>& read, PageWork& page,
                   const TextLayerOptions& options) {
  if (readsUpright(read)) {
    page.turns = 0;
    return;
  }
  try {
    const std::optional<int> turns = page.orientationLooked ? page.turnsLooked : engine.uprightTurns(asRead);
    page.turns = turns;
    if (turns.value_or(0) == 0) return;
    const UprightPage turned = turnedAndStraightened(std::move(asRead), *turns);
    std::vector<RecognisedLine> lines =
        engine.recognise(turned.raster, 0, turned.raster.height, options.cancel, options.pageDeadlineSeconds);
    page.bandLines.assign(1, std::move(lines));
    page.pixelToPage = turned.raster.pixelToPage;
    page.skew = turned.skewDegrees;
    page.turnedToPage = turned.turnedToPage;
  } catch (const std::exception& error) {
    page.fault = error.what();
  }
}

void runWorker(Shared& shared, const TextLayerOptions& options, bool first) {
  Recogniser::confineToThisThread();
  std::unique_ptr<Recogniser> engine = loadEngine(shared, options, first);
  {
    std::lock_guard lock(shared.mutex);
    ++shared.loadsEnded;
    shared.changed.notify_all();
  }
  while (engine) {
    PageWork* page = nullptr;
    int band = 0;
    bool prepares = false;
    std::shared_ptr<const Raster> raster;  // the prepared page
    int top = 0, bottom = 0;               // the band's rows in it
    std::vector<ImageSamples> images;
    std::shared_ptr<Raster> lookedAt;  // the page as read, for its orientation
    std::string fault;
    {
      std::unique_lock lock(shared.mutex);
      if (stopRequested(options) || shared.next >= shared.units.size()) break;
      const WorkUnit unit = shared.units[shared.next++];
      page = &shared.work[unit.page];
      band = unit.band;
      // The first worker to reach a page prepares it for all its bands; the others wait.
      if (!page->preparing) {
        page->preparing = prepares = true;
        try {
          images = readPageImages(page->images);  // reads the PDF: only under the lock
        } catch (const std::exception& error) {
          fault = error.what();
        }
      } else {
        shared.changed.wait(lock, [&] { return page->prepared; });
        raster = page->raster;
        if (band == kOrientation) {
          lookedAt = page->asRead;
        } else if (raster) {
          top = page->edges[band], bottom = page->edges[band + 1];
        }
      }
    }
    if (prepares) {
      std::vector<int> edges;
      UprightPage prepared;
      if (fault.empty()) {
        try {
          if (engine->recognises()) {
            // Read first as it lies; the orientation is looked for only where that reading
            // does not tell that the page is upright.
            page->asRead = std::make_shared<Raster>(pageRaster(images));
            prepared = turnedAndStraightened(*page->asRead, 0);
          } else {
            prepared = uprightPage(*engine, images, false);
          }
          images.clear();
          raster = std::make_shared<const Raster>(std::move(prepared.raster));
          edges = bandEdges(*raster, page->bands);
        } catch (const std::exception& error) {
          fault = error.what();
          raster.reset();
        }
      }
      std::lock_guard lock(shared.mutex);
      page->raster = raster;
      page->edges = edges;
      page->fault = fault;
      if (!raster) page->asRead.reset();
      page->turns = prepared.orientationFound ? std::optional<int>(prepared.quarterTurns) : std::nullopt;
      page->skew = prepared.skewDegrees;
      page->turnedToPage = prepared.turnedToPage;
      page->prepared = true;
      if (band == kOrientation) {
        lookedAt = page->asRead;
      } else if (raster) {
        top = edges[band], bottom = edges[band + 1];
      }
      shared.changed.notify_all();
    }
    std::vector<RecognisedLine> lines;
    std::optional<int> turnsLooked;
    if (band == kOrientation) {
      if (lookedAt) {
        try {
          turnsLooked = engine->uprightTurns(*lookedAt);
        } catch (const std::exception&) {
          lookedAt.reset();  // looked for again if the reading needs it
        }
      }
    } else if (raster && top < bottom && engine->recognises()) {
      try {
        lines = engine->recognise(*raster, top, bottom, options.cancel, options.pageDeadlineSeconds);
      } catch (const std::exception& error) {
        fault = error.what();
        lines.clear();
      }
    }
    std::unique_lock lock(shared.mutex);
    if (band == kOrientation) {
      page->orientationLooked = lookedAt != nullptr;
      page->turnsLooked = turnsLooked;
      lookedAt.reset();
    } else {
      page->bandLines[band] = std::move(lines);
    }
    if (page->fault.empty()) page->fault = fault;
    if (--page->bandsLeft == 0) {
      if (raster) page->pixelToPage = raster->pixelToPage;
      if (const std::shared_ptr<Raster> asRead = std::move(page->asRead);
          asRead && page->fault.empty() && !stopRequested(options)) {
        const std::vector<RecognisedLine> read = page->lines();
        lock.unlock();
        orientReading(*engine, *asRead, read, *page, options);
        lock.lock();
      }
      page->raster.reset();
      page->done = page->fault.empty();
      if (!page->done && !stopRequested(options)) shared.faults.push_back(PageFault{page->index + 1, page->fault});
      if (!page->done) page->bandLines.clear();
      ++shared.finished;
    }
    shared.changed.notify_all();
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

// The workers' threads, joined however the text layer ends.
class Workers {
 public:
  ~Workers() {
    for (std::thread& thread : threads_) thread.join();
  }
  /// False (with the reason) when the system cannot make another thread.
  bool start(Shared& shared, const TextLayerOptions& options, std::string& whyNot) {
    try {
      const bool first = threads_.empty();
      threads_.emplace_back([&shared, &options, first] { runWorker(shared, options, first); });
      return true;
    } catch (const std::system_error& error) {
      whyNot = error.what();
      return false;
    }
  }
  int count() const { return static_cast<int>(threads_.size()); }

 private:
  std::vector<std::thread> threads_;
};

std::uint64_t largestPagePixels(const std::vector<PageWork>& work) {
  std::uint64_t largest = 0;
  for (const PageWork& page : work) {
    std::uint64_t pixels = 0;
    for (const PlacedImage& image : page.images) {
      QPDFObjectHandle dict = QPDFObjectHandle(image.image).getDict();
      QPDFObjectHandle width = dict.getKey("/Width"), height = dict.getKey("/Height");
      if (width.isInteger() && height.isInteger() && width.getIntValue() > 0 && height.getIntValue() > 0) {
        pixels += static_cast<std::uint64_t>(width.getIntValue()) * static_cast<std::uint64_t>(height.getIntValue());
      }
    }
    largest = std::max(largest, pixels);
  }
  return largest;
}

void failUnfinished(const std::vector<PageWork>& work, const std::string& why, TextLayerResult& result) {
  for (const PageWork& page : work) {
    if (!page.done) result.faults.push_back(PageFault{page.index + 1, why});
  }
}

void recogniseAll(std::vector<PageWork>& work, const TextLayerOptions& options, TextLayerResult& result) {
  Shared shared(work);
  // Where the workers outnumber the pages, pages are cut into bands recognised at once: as many
  // as make the rounds of work the shortest (10 pages on 15 workers: 3 bands, 2 rounds of a
  // third of a page each, instead of one round of a whole page).
  const int wanted = std::max(1, options.threads > 0 ? options.threads : defaultOcrThreads());
  const int pages = static_cast<int>(work.size());
  const int languages = static_cast<int>(ocrLanguageCodes(options.languages).size());
  const int bands = languages > 0 ? bandsForWorkers(pages, wanted, kMaxBands) : 1;
  // Workers that the bands leave waiting look for each page's orientation meanwhile, so that a
  // page turned is read again without waiting for the detection too.
  const bool lookAhead = languages > 0 && pages * (bands + 1) <= wanted;
  for (std::size_t p = 0; p < work.size(); ++p) {
    work[p].bands = bands;
    work[p].bandsLeft = bands + (lookAhead ? 1 : 0);
    work[p].bandLines.assign(bands, {});
    for (int b = 0; b < bands; ++b) shared.units.push_back(WorkUnit{p, b});
    if (lookAhead) shared.units.push_back(WorkUnit{p, kOrientation});
  }
  const std::uint64_t pagePixels = largestPagePixels(work);
  // Every engine works on a thread of the component's own. The first one loads alone: a
  // language that is missing fails there, before any work, and the size of its model tells
  // what each further worker needs; as many more start as the memory has room for.
  if (workersThatFit(memoryRoom(), workerNeed(kTypicalModelBytes * languages, pagePixels), 1) < 1) {
    failUnfinished(work, "There is not enough memory to start the text recognition engine", result);
    return;
  }
  std::string whyNot;
  {
    Workers workers;
    if (!workers.start(shared, options, whyNot)) {
      failUnfinished(work, "The text recognition cannot start a thread: " + whyNot, result);
      return;
    }
    {
      std::unique_lock lock(shared.mutex);
      shared.changed.wait(lock, [&] { return shared.loadsEnded >= 1; });
      shared.need = workerNeed(shared.modelBytes, pagePixels);
    }
    if (shared.engines == 1) {
      const int others = std::min<int>(wanted, shared.units.size()) - 1;
      // Room for twice as many as wanted: no need to check each.
      shared.loadOneAtATime = workersThatFit(memoryRoom(), shared.need, 2 * others) < 2 * others;
      const int more = workersThatFit(memoryRoom(), shared.need, others);
      for (int i = 0; i < more && workers.start(shared, options, whyNot); ++i) {
      }
    }
    coordinate(shared, options, workers.count());
  }
  if (shared.engines == 0) {
    if (shared.loadRaises) throw RuntimeError(shared.loadFault.number, shared.loadFault.description);
    failUnfinished(work, shared.loadFault.description, result);
    return;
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

// What a page gets: its words, and how it is shown upright and straight.
struct PageUpdate {
  std::string fontName, text;  // the text operators, in the font of that resource name
  bool turns = false;          // a new /Rotate
  UprightPlacement placement;
};

int pageRotate(QPDFObjectHandle page) {
  QPDFObjectHandle rotate = QPDFPageObjectHelper(page).getAttribute("/Rotate", false);
  return rotate.isInteger() && rotate.getIntValue() % 90 == 0 ? static_cast<int>(rotate.getIntValue() % 360) : 0;
}

PageUpdate pageUpdate(QPDFObjectHandle page, const PageWork& work, const TextLayerOptions& options) {
  PageUpdate next;
  const int rotate = pageRotate(page);
  const QPDFMatrix& turned = work.turnedToPage;
  const QPDFObjectHandle::Rectangle box = QPDFPageObjectHelper(page).getMediaBox().getArrayAsRectangle();
  next.placement = placementFound({turned.a, turned.b, turned.c, turned.d, turned.e, turned.f}, work.turns.has_value(),
                                  work.skew, options.autoRotate, options.deskew, rotate, box.llx, box.lly, box.urx,
                                  box.ury);
  next.turns = next.placement.rotate != uprightRotate(rotate, 0);
  return next;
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
  std::map<int, PageUpdate> updates;
  const std::string fontName = "/ATxT0";
  for (const PageWork& page : work) {
    if (!page.done) continue;
    PageUpdate next = pageUpdate(pages[page.index], page, options);
    if (!page.lines().empty()) {
      QPDFObjectHandle fonts = QPDFPageObjectHelper(pages[page.index]).getAttribute("/Resources", false);
      next.fontName = uniqueName(fonts.isDictionary() ? fonts.getKey("/Font") : fonts, fontName);
      QPDFMatrix wordsToPage(next.placement.matrix[0], next.placement.matrix[1], next.placement.matrix[2],
                             next.placement.matrix[3], next.placement.matrix[4], next.placement.matrix[5]);
      wordsToPage.concat(page.pixelToPage);
      next.text = textLayerContent(page.lines(), wordsToPage, font, next.fontName);
    }
    if (!next.text.empty() || next.turns || next.placement.straightens()) updates[page.index] = std::move(next);
  }
  if (updates.empty()) return result;
  try {
    QPDF& pdf = update.newObjects();
    QPDFObjectHandle fontObject;
    std::map<std::string, QPDFObjectHandle> saves;  // one stream for the pages that open alike
    for (auto& [index, next] : updates) {
      QPDFPageObjectHelper page(pages[index]);
      if (!next.text.empty()) {
        if (!fontObject.isInitialized()) fontObject = font.embed(pdf);
        QPDFObjectHandle resources = page.getAttribute("/Resources", false);
        resources = resources.isDictionary() ? resources.shallowCopy() : QPDFObjectHandle::newDictionary();
        QPDFObjectHandle fontDict = resources.getKey("/Font");
        fontDict = fontDict.isDictionary() ? fontDict.shallowCopy() : QPDFObjectHandle::newDictionary();
        fontDict.replaceKey(next.fontName, fontObject);
        resources.replaceKey("/Font", fontDict);
        pages[index].replaceKey("/Resources", resources);
        ++result.recognised;
      }
      if (next.turns) {
        pages[index].replaceKey("/Rotate", QPDFObjectHandle::newInteger(next.placement.rotate));
        ++result.turned;
      }
      if (next.placement.straightens()) ++result.straightened;
      // The page's own content may leave its graphics state changed: the text is set after
      // the state it started in is restored. The straightening is set once under the first
      // save, so that a restore too many in the content keeps it.
      const ContentBalance balance = contentBalance(pages[index]);
      const std::string before = next.placement.straightens()
                                     ? "q\n" + matrixOperator(next.placement.matrix) + balance.before.substr(2)
                                     : balance.before;
      QPDFObjectHandle& save = saves[before];
      if (!save.isInitialized()) save = pdf.newStream(before);
      page.addPageContents(save, true);
      page.addPageContents(newFlateStream(pdf, balance.after + next.text), false);
      update.changed(pages[index]);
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
