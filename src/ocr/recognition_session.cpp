#include "ocr/recognition_session.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "core/error.hpp"
#include "ocr/band_edges.hpp"
#include "ocr/engine_memory.hpp"
#include "ocr/ocr_language.hpp"
#include "ocr/page_geometry.hpp"
#include "ocr/tiff_page_samples.hpp"

namespace autotallix {

namespace {

// Until a page has been read, workers are sized for an A4 page at 300 dpi.
constexpr std::uint64_t kTypicalPagePixels = 2480ull * 3508ull;
// What a language's model files usually weigh, for the first engine's room.
constexpr std::uint64_t kTypicalModelBytes = 4 * 1024 * 1024;
// The most bands a page is cut into for workers that would otherwise wait.
constexpr int kMaxBands = 4;
// How often a waiting worker looks at the host's cancel.
constexpr auto kCancelPoll = std::chrono::milliseconds(100);

// A page at work, cut into bands recognised at once by workers that would otherwise wait.
// It is read first as scanned (straightened); only where that reading does not tell that the
// page is upright is its orientation looked for, and a page found turned is read again,
// turned, and what its first reading gave is dropped.
struct PageAtWork {
  PageRecognition result;
  QPDFMatrix toImage;  // the page's pixels as stored to the image's unit square
  int reading = 0;     // of the bands that count
  std::vector<std::vector<RecognisedLine>> bandLines;
  int partsLeft = 0;  // bands of this reading not yet done, or the orientation while it is found
  int bands = 1;      // of the first reading, for a second
  // The page as read from the TIFF, while its orientation may still be asked.
  std::shared_ptr<Raster> asRead;
  // Found while the page was read, by a worker that would otherwise wait: used only where the
  // reading does not tell that the page is upright.
  bool orientationLooked = false;
  std::optional<int> turnsLooked;
};

// A page's raster as a reading takes it, and where its bands meet.
struct CutPage {
  UprightPage upright;
  std::vector<int> edges;
};

// One band of a page, or the page's orientation, waiting for a worker.
struct Band {
  std::shared_ptr<PageAtWork> page;
  std::shared_ptr<const Raster> raster;  // upright and straight as the reading takes it
  int reading = 0;
  int band = 0;
  int top = 0, bottom = 0;   // rows of the raster
  bool orientation = false;  // not a band: how the page as read lies is to be found
  bool ahead = false;        // while the page is read
};

class Session final : public RecognitionSession {
 public:
  explicit Session(const TextLayerOptions& options)
      : languages_(options.languages),
        deadlineSeconds_(options.pageDeadlineSeconds),
        cancel_(options.cancel),
        orientationNeeded_(options.autoRotate),
        wanted_(std::max(1, options.threads > 0 ? options.threads : defaultOcrThreads())) {
    Recogniser::silenceDiagnostics();
    const int languages = static_cast<int>(ocrLanguageCodes(languages_).size());
    if (workersThatFit(memoryRoom(), workerNeed(kTypicalModelBytes * languages, kTypicalPagePixels), 1) < 1) {
      noEngine_ = "There is not enough memory to start the text recognition engine";
      return;
    }
    const std::lock_guard lock(mutex_);
    startWorker(true);
  }

  ~Session() override {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
      stop_ = true;
      changed_.notify_all();
    }
    for (std::thread& thread : threads_) thread.join();
  }

  void addPage(const std::string& tiffPath, int tiffPage) override {
    const std::lock_guard lock(mutex_);
    followCancel();
    try {
      if (!queued_.insert(tiffPage).second) return;
      ++unfinished_;
      if (!noEngine_.empty() && engines_ == 0 && starting_ == 0) {
        finished_.push_back(failed(tiffPage, noEngine_, true));
        return;
      }
      waiting_.emplace_back(tiffPath, tiffPage);
    } catch (const std::bad_alloc&) {
      finished_.push_back(failed(tiffPage, "There is not enough memory to recognise the page"));
      return;
    }
    grow();
    changed_.notify_all();
  }

  std::vector<PageRecognition> takeFinished(int waitMilliseconds) override {
    std::unique_lock lock(mutex_);
    followCancel();
    grow();
    if (finished_.empty() && unfinished_ > 0) {
      changed_.wait_for(lock, std::chrono::milliseconds(std::max(0, waitMilliseconds)),
                        [&] { return !finished_.empty(); });
    }
    std::vector<PageRecognition> taken = std::move(finished_);
    finished_.clear();
    unfinished_ -= static_cast<int>(taken.size());
    return taken;
  }

  int unfinished() const override {
    const std::lock_guard lock(mutex_);
    return unfinished_;
  }

 private:
  static PageRecognition failed(int tiffPage, const std::string& why, bool sessionFault = false) {
    PageRecognition page;
    page.tiffPage = tiffPage;
    page.fault = why;
    page.sessionFault = sessionFault;
    return page;
  }

  // The host's cancel stops the pages at work too (under `mutex_`).
  void followCancel() {
    if (cancel_ != nullptr && cancel_->load()) stop_ = true;
  }

  // More workers where pages wait for them, the memory has room and the first engine told
  // what one needs (under `mutex_`).
  void grow() {
    if (stopping_ || stop_ || engines_ == 0) return;
    // A page or a band waiting for a worker, and the bands a waiting page may be cut into.
    const int demand = static_cast<int>(waiting_.size() + bands_.size()) + (waiting_.empty() ? 0 : kMaxBands - 1);
    const int more = std::min(wanted_ - static_cast<int>(threads_.size()), demand - idle_ - starting_);
    if (more <= 0) return;
    const WorkerNeed need = workerNeed(modelBytes_, largestPage_);
    const int others = wanted_ - 1;
    // Where the memory is tight, engines load one at a time, each load checking its room.
    oneAtATime_ = workersThatFit(memoryRoom(), need, 2 * others) < 2 * others;
    for (int i = 0, room = workersThatFit(memoryRoom(), need, more); i < room; ++i) startWorker(false);
  }

  // Under `mutex_`.
  void startWorker(bool first) {
    try {
      threads_.emplace_back([this, first] { work(first); });
      ++starting_;
    } catch (const std::system_error& error) {
      if (first) noEngine_ = std::string("The text recognition cannot start a thread: ") + error.what();
    }
  }

  std::unique_ptr<Recogniser> loadEngine(bool first, std::string& why) {
    std::unique_lock load(loading_, std::defer_lock);
    if (oneAtATime_) load.lock();
    try {
      if (!first && oneAtATime_) {
        const WorkerNeed need = [&] {
          const std::lock_guard lock(mutex_);
          return workerNeed(modelBytes_, largestPage_);
        }();
        if (workersThatFit(memoryRoom(), need, 1) < 1) return nullptr;
      }
      return std::make_unique<Recogniser>(languages_, orientationNeeded_);
    } catch (const RuntimeError& error) {
      why = error.description();
    } catch (const std::bad_alloc&) {
      why = "There is not enough memory to start the text recognition engine";
    } catch (const std::exception& error) {
      why = std::string("The text recognition engine cannot start: ") + error.what();
    }
    return nullptr;
  }

  // Why a step failed, from what it raised.
  template <typename Step>
  static bool attempt(std::string& fault, Step&& step) {
    try {
      step();
      return true;
    } catch (const std::bad_alloc&) {
      fault = "There is not enough memory to recognise the page";
    } catch (const std::exception& error) {
      fault = error.what();
    }
    return false;
  }

  // The raster of the page as stored (the page is not shared yet); none where it cannot be read.
  std::optional<Raster> readPage(PageAtWork& page, const std::string& path) {
    std::optional<Raster> raster;
    attempt(page.result.fault, [&] {
      std::vector<ImageSamples> images;
      images.push_back(tiffPageSamples(path, page.result.tiffPage));
      page.toImage = QPDFMatrix(1.0 / images[0].matrix.a, 0, 0, 1.0 / images[0].matrix.d, 0, 0);
      {
        const std::lock_guard lock(mutex_);
        largestPage_ = std::max<std::uint64_t>(largestPage_, static_cast<std::uint64_t>(images[0].width) * images[0].height);
      }
      raster = pageRaster(images);
    });
    return raster;
  }

  // The raster turned and straightened, and the rows of its bands; none, with `fault`, where
  // that cannot be done.
  static std::optional<CutPage> cut(Raster raster, int quarterTurns, int bands, std::string& fault) {
    std::optional<CutPage> page;
    attempt(fault, [&] {
      UprightPage upright = turnedAndStraightened(std::move(raster), quarterTurns);
      std::vector<int> edges;
      try {
        edges = bandEdges(upright.raster, bands);
      } catch (const std::exception&) {
        edges = {0, upright.raster.height};
      }
      page = CutPage{std::move(upright), std::move(edges)};
    });
    return page;
  }

  // Free workers: idle, starting or yet to start, and this one; where memory is tight, only
  // those that are there (under `mutex_`).
  int freeWorkers() const {
    const int atWork = engines_ - idle_ - 1;
    return (oneAtATime_ ? engines_ + starting_ : wanted_) - atWork;
  }

  // Bands as many as the free workers make the rounds of work the shortest (under `mutex_`):
  // the last pages of a batch, and those of a feeder slower than the engines, are shared.
  int bandsToCut() const {
    return bandsForWorkers(static_cast<int>(waiting_.size()) + 1, freeWorkers(), kMaxBands);
  }

  // How the page lies, as `upright` was made of it.
  static void describe(PageAtWork& page, const UprightPage& upright) {
    page.result.quarterTurns = upright.quarterTurns;
    page.result.skewDegrees = upright.skewDegrees;
    page.result.pixelToImage = page.toImage;
    page.result.pixelToImage.concat(upright.raster.pixelToPage);
    page.result.turnedToImage = page.toImage;
    page.result.turnedToImage.concat(upright.turnedToPage);
  }

  // The page's bands of a new reading go to the workers; those of an earlier one are dropped
  // (under `mutex_`).
  void queueBands(const std::shared_ptr<PageAtWork>& page, CutPage cut) {
    ++page->reading;
    std::erase_if(bands_, [&](const Band& band) { return band.page == page; });
    page->result.fault.clear();  // of a band of the reading dropped
    describe(*page, cut.upright);
    const auto raster = std::make_shared<const Raster>(std::move(cut.upright.raster));
    const std::vector<int>& edges = cut.edges;
    const int count = static_cast<int>(edges.size()) - 1;
    page->bandLines.assign(static_cast<std::size_t>(count), {});
    page->partsLeft = count;
    for (int b = 0; b < count; ++b) bands_.push_back(Band{page, raster, page->reading, b, edges[b], edges[b + 1]});
    grow();
    changed_.notify_all();
  }

  // One part of the page done (under `mutex_`); the last finishes the page, unless its first
  // reading leaves its orientation to be found.
  void partDone(const std::shared_ptr<PageAtWork>& page) {
    if (--page->partsLeft > 0) return;
    if (page->asRead && page->result.fault.empty() && !stop_) {
      std::vector<RecognisedLine> read;
      for (const auto& part : page->bandLines) read.insert(read.end(), part.begin(), part.end());
      if (!readsUpright(read)) {
        page->partsLeft = 1;
        bands_.push_front(Band{page, nullptr, page->reading, 0, 0, 0, true});
        grow();
        changed_.notify_all();
        return;
      }
      page->result.orientationFound = true;
    }
    page->asRead.reset();
    if (page->result.fault.empty()) {
      for (auto& part : page->bandLines) {
        page->result.lines.insert(page->result.lines.end(), std::make_move_iterator(part.begin()),
                                  std::make_move_iterator(part.end()));
      }
    }
    page->bandLines.clear();
    finished_.push_back(std::move(page->result));
    changed_.notify_all();
  }

  // Finds how the page as read lies (under `mutex_`, which `lock` holds on entry and on
  // return): ahead of its reading's end, kept for it; else a page found turned is cut again for
  // a second reading, and otherwise its first stands.
  void findOrientation(Recogniser& engine, const Band& task, std::unique_lock<std::mutex>& lock) {
    const std::shared_ptr<PageAtWork> page = task.page;
    if (task.ahead) {
      const std::shared_ptr<const Raster> asRead = page->asRead;
      lock.unlock();
      std::optional<int> turns;
      std::string ignored;  // looked for again where the reading needs it
      const bool looked = asRead && attempt(ignored, [&] { turns = engine.uprightTurns(*asRead); });
      lock.lock();
      page->orientationLooked = looked;
      page->turnsLooked = turns;
      partDone(page);
      return;
    }
    const std::shared_ptr<Raster> raster = std::move(page->asRead);
    const int bands = page->bands;
    const bool looked = page->orientationLooked;
    const std::optional<int> turnsLooked = page->turnsLooked;
    lock.unlock();
    int quarterTurns = 0;
    bool found = false;
    std::string fault;
    std::optional<CutPage> turned;
    const auto orientation = [&] {
      const std::optional<int> turns = looked ? turnsLooked : engine.uprightTurns(*raster);
      found = turns.has_value();
      quarterTurns = turns.value_or(0);
    };
    if (attempt(fault, orientation) && quarterTurns != 0) turned = cut(std::move(*raster), quarterTurns, bands, fault);
    lock.lock();
    page->result.orientationFound = found;
    if (turned) {
      queueBands(page, std::move(*turned));
      return;
    }
    // The first reading stands; a fault of turning it is the page's.
    if (page->result.fault.empty()) page->result.fault = fault;
    partDone(page);
  }

  // Recognises one band; a band of a reading that no longer counts is dropped (under `mutex_`,
  // which `lock` holds on entry and on return).
  void recogniseBand(Recogniser& engine, const Band& band, std::unique_lock<std::mutex>& lock) {
    std::vector<RecognisedLine> lines;
    std::string fault;
    lock.unlock();
    try {
      if (band.top < band.bottom) lines = engine.recognise(*band.raster, band.top, band.bottom, &stop_, deadlineSeconds_);
    } catch (const std::bad_alloc&) {
      fault = "There is not enough memory to recognise the page";
    } catch (const std::exception& error) {
      fault = error.what();
    }
    lock.lock();
    PageAtWork& page = *band.page;
    if (band.reading != page.reading) return;
    page.bandLines[static_cast<std::size_t>(band.band)] = std::move(lines);
    if (page.result.fault.empty()) page.result.fault = fault;
    partDone(band.page);
  }

  // Takes up the page waiting longest: read, straightened as scanned and cut into bands that
  // any worker takes up. Most pages are upright, and their reading tells it: their orientation
  // is not looked for.
  void takePage(Recogniser& engine, std::unique_lock<std::mutex>& lock) {
    const auto [path, index] = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    auto page = std::make_shared<PageAtWork>();
    page->result.tiffPage = index;
    std::optional<Raster> raster = readPage(*page, path);
    if (raster && !engine.recognises()) {
      // Without languages how the page lies is all that is asked: it is read by no band.
      attempt(page->result.fault, [&] {
        const std::optional<int> turns = engine.uprightTurns(*raster);
        page->result.orientationFound = turns.has_value();
        describe(*page, turnedAndStraightened(std::move(*raster), turns.value_or(0), false));
      });
      raster.reset();
    }
    std::optional<CutPage> asScanned;
    if (raster) {
      page->bands = [&] {
        const std::lock_guard guard(mutex_);
        return bandsToCut();
      }();
      asScanned = cut(*raster, 0, page->bands, page->result.fault);
      if (asScanned) {
        attempt(page->result.fault, [&] { page->asRead = std::make_shared<Raster>(std::move(*raster)); });
      }
    }
    lock.lock();
    if (!asScanned || !page->result.fault.empty()) {
      page->result.lines.clear();
      finished_.push_back(std::move(page->result));
      changed_.notify_all();
      return;
    }
    queueBands(page, std::move(*asScanned));
    // A worker the bands leave free looks for the page's orientation meanwhile, so that a page
    // turned is read again without waiting for the detection too.
    if (waiting_.empty() && freeWorkers() > page->bands && !stop_) {
      ++page->partsLeft;
      bands_.push_back(Band{page, nullptr, page->reading, 0, 0, 0, true, true});
      grow();
      changed_.notify_all();
    }
  }

  void work(bool first) {
    Recogniser::confineToThisThread();
    std::string why;
    std::unique_ptr<Recogniser> engine = loadEngine(first, why);
    std::unique_lock lock(mutex_);
    --starting_;
    if (!engine) {
      // The last hope gone: every page waiting, and every page to come, fails with the reason.
      if (!why.empty()) noEngine_ = why;
      if (engines_ == 0 && starting_ == 0) {
        if (noEngine_.empty()) noEngine_ = "There is not enough memory to start the text recognition engine";
        for (const auto& [path, index] : waiting_) finished_.push_back(failed(index, noEngine_, true));
        waiting_.clear();
        changed_.notify_all();
      }
      return;
    }
    ++engines_;
    if (first) modelBytes_ = engine->modelBytes();
    grow();
    while (true) {
      ++idle_;
      while (!stopping_ && !stop_ && waiting_.empty() && bands_.empty()) {
        changed_.wait_for(lock, kCancelPoll);
        followCancel();
      }
      --idle_;
      if (stopping_ || stop_) break;
      if (!bands_.empty()) {
        const Band band = std::move(bands_.front());
        bands_.pop_front();
        if (band.orientation) {
          findOrientation(*engine, band, lock);
        } else {
          recogniseBand(*engine, band, lock);
        }
      } else {
        takePage(*engine, lock);
      }
    }
  }

  const std::string languages_;
  const int deadlineSeconds_;
  const std::atomic<bool>* const cancel_;
  const bool orientationNeeded_;
  const int wanted_;

  mutable std::mutex mutex_;  // guards what follows
  std::condition_variable changed_;
  std::deque<std::pair<std::string, int>> waiting_;  // queued, not taken up
  std::deque<Band> bands_;                           // of pages taken up, waiting for a worker
  std::set<int> queued_;                             // every page ever queued
  std::vector<PageRecognition> finished_;            // not yet taken back
  int unfinished_ = 0;
  int idle_ = 0, starting_ = 0, engines_ = 0;
  bool stopping_ = false;
  std::atomic<bool> oneAtATime_{true};
  std::uint64_t modelBytes_ = 0;
  std::uint64_t largestPage_ = kTypicalPagePixels;
  std::string noEngine_;  // why no engine could start
  std::vector<std::thread> threads_;

  std::atomic<bool> stop_{false};  // the pages at work stop: the session ends or the host cancelled
  std::mutex loading_;
};

}  // namespace

std::unique_ptr<RecognitionSession> openRecognitionSession(const TextLayerOptions& options) {
  return std::make_unique<Session>(options);
}

}  // namespace autotallix
