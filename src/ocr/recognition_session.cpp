#include "ocr/recognition_session.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <utility>

#include "core/error.hpp"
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
struct PageAtWork {
  PageRecognition result;
  std::shared_ptr<const Raster> raster;  // upright and straight
  std::vector<int> edges;                // of the bands, in the raster's rows
  std::vector<std::vector<RecognisedLine>> bandLines;
  int bandsLeft = 0;
};

// One band of a page, waiting for a worker.
struct Band {
  std::shared_ptr<PageAtWork> page;
  int band = 0;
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
    // A page waiting for a worker, or one that idle workers could share by bands.
    const int more = std::min(wanted_ - static_cast<int>(threads_.size()),
                              static_cast<int>(waiting_.size()) + (waiting_.empty() ? 0 : kMaxBands - 1) - idle_ - starting_);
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

  // Reads the page and turns it upright and straight; a page that cannot be comes back with
  // its fault and no raster, and so does a page whose words are not asked for.
  std::shared_ptr<PageAtWork> prepare(Recogniser& engine, const std::string& path, int index) {
    auto page = std::make_shared<PageAtWork>();
    page->result.tiffPage = index;
    try {
      std::vector<ImageSamples> images;
      images.push_back(tiffPageSamples(path, index));
      const QPDFMatrix toUnit(1.0 / images[0].matrix.a, 0, 0, 1.0 / images[0].matrix.d, 0, 0);
      {
        const std::lock_guard lock(mutex_);
        largestPage_ = std::max<std::uint64_t>(largestPage_, static_cast<std::uint64_t>(images[0].width) * images[0].height);
      }
      UprightPage upright = uprightPage(engine, images, engine.recognises());
      page->result.orientationFound = upright.orientationFound;
      page->result.quarterTurns = upright.quarterTurns;
      page->result.skewDegrees = upright.skewDegrees;
      page->result.turnedToImage = toUnit;
      page->result.turnedToImage.concat(upright.turnedToPage);
      page->result.pixelToImage = toUnit;
      page->result.pixelToImage.concat(upright.raster.pixelToPage);
      // Without languages the page is done: how it lies is all that is asked.
      if (engine.recognises()) page->raster = std::make_shared<const Raster>(std::move(upright.raster));
    } catch (const std::bad_alloc&) {
      page->result.fault = "There is not enough memory to recognise the page";
    } catch (const std::exception& error) {
      page->result.fault = error.what();
    }
    return page;
  }

  // Recognises one band; the page's last band done finishes the page (under `mutex_`, which
  // `lock` holds on entry and on return).
  void recogniseBand(Recogniser& engine, const Band& band, std::unique_lock<std::mutex>& lock) {
    PageAtWork& page = *band.page;
    const int top = page.edges[band.band], bottom = page.edges[band.band + 1];
    std::vector<RecognisedLine> lines;
    std::string fault;
    lock.unlock();
    try {
      if (top < bottom) lines = engine.recognise(*page.raster, top, bottom, &stop_, deadlineSeconds_);
    } catch (const std::bad_alloc&) {
      fault = "There is not enough memory to recognise the page";
    } catch (const std::exception& error) {
      fault = error.what();
    }
    lock.lock();
    page.bandLines[band.band] = std::move(lines);
    if (page.result.fault.empty()) page.result.fault = fault;
    if (--page.bandsLeft > 0) return;
    if (page.result.fault.empty()) {
      for (auto& part : page.bandLines) {
        page.result.lines.insert(page.result.lines.end(), std::make_move_iterator(part.begin()),
                                 std::make_move_iterator(part.end()));
      }
    }
    page.raster.reset();
    finished_.push_back(std::move(page.result));
    changed_.notify_all();
  }

  // Takes up the page waiting longest: prepared here, then cut into bands for the workers
  // that would wait otherwise (no other page waiting for them); this worker does the first.
  void takePage(Recogniser& engine, std::unique_lock<std::mutex>& lock) {
    const auto [path, index] = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    std::shared_ptr<PageAtWork> page = prepare(engine, path, index);
    lock.lock();
    if (!page->raster) {
      finished_.push_back(std::move(page->result));
      changed_.notify_all();
      return;
    }
    const int bands = waiting_.empty() ? std::clamp(idle_ + 1, 1, kMaxBands) : 1;
    lock.unlock();
    std::vector<int> edges;
    try {
      edges = bandEdges(*page->raster, bands);
    } catch (const std::exception&) {
      edges = {0, page->raster->height};
    }
    lock.lock();
    page->edges = std::move(edges);
    const int count = static_cast<int>(page->edges.size()) - 1;
    page->bandLines.assign(static_cast<std::size_t>(count), {});
    page->bandsLeft = count;
    for (int b = 1; b < count; ++b) bands_.push_back(Band{page, b});
    if (count > 1) changed_.notify_all();
    recogniseBand(engine, Band{page, 0}, lock);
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
        recogniseBand(*engine, band, lock);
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
