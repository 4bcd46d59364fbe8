#include "acquisition/image_control.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "acquisition/blank_page.hpp"
#include "acquisition/page_pixels.hpp"
#include "acquisition/tiff_page_writer.hpp"
#include "core/error.hpp"

namespace autotallix {
namespace {

constexpr std::size_t kMostGroup4Saves = 4;  // black-and-white pages coded at once

// Tells the next save that its turn has come, when it goes.
struct TurnPassed {
  std::promise<void> next;
  ~TurnPassed() { next.set_value(); }
};

const PageImage& held(const PageHandle& page, const char* action) {
  if (!page) throw RuntimeError(err::InvalidProcedureCall, std::string("No image to ") + action);
  return *page;
}

}  // namespace

ImageControl::ImageControl()
    // Asked once: the system reads it from a file each time.
    : group4Saves_(std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, kMostGroup4Saves)),
      writer_(std::make_unique<TiffPageWriter>()) {}

ImageControl::~ImageControl() {
  for (const Save& save : saves_) save.done.wait();  // the writes use the writer
}

void ImageControl::setHDIB(PageHandle handle) { page_ = std::move(handle); }

void ImageControl::Invert() {
  held(page_, "invert");
  for (const Save& save : saves_) {
    if (save.page == page_) save.done.wait();  // the page may still be being written
  }
  invertPage(*page_);
}

void ImageControl::SaveAs(const std::string& path) {
  while (!saves_.empty()) endSaveAs();
  beginSaveAs(path);
  endSaveAs();
}

std::size_t ImageControl::savesInFlight() const noexcept {
  if (!page_ || page_->kind != PageImage::Kind::BlackWhite) return 1;
  return group4Saves_;
}

void ImageControl::beginSaveAs(const std::string& path) {
  // Compression 5 (and any other code) means the compression that suits the page.
  held(page_, "save");
  while (saves_.size() >= savesInFlight()) endSaveAs();
  // Each save tells the next one when its write has ended, by a signal of its own: the result
  // (and what a failed save raised) is its caller's alone, let go on the caller's thread.
  std::shared_future<void> before = saves_.empty() ? std::shared_future<void>() : saves_.back().written;
  std::promise<void> turn;
  std::shared_future<void> written = turn.get_future().share();
  std::future<SavedPage> done = std::async(
      std::launch::async, [writer = writer_.get(), held = page_, path, append = append_, find = findBlankPages_,
                           waited = std::move(before), turn = std::move(turn)]() mutable {
        const TurnPassed passed{std::move(turn)};  // last to go: after the write, however it ends
        // The task's state outlives it: what it holds goes when it ends, so that a page, or
        // the saves before it, are not kept by the saves after it.
        const PageHandle page = std::move(held);
        std::shared_future<void> before = std::move(waited);
        std::optional<BlankPageDetector> blank;
        std::vector<std::uint8_t> strip;
        const bool group4 = page->kind == PageImage::Kind::BlackWhite;
        std::exception_ptr failed;
        try {
          if (find) blank.emplace(*page);
          // A black-and-white page is coded before its turn, beside the pages ahead of it.
          if (group4) strip = TiffPageWriter::group4Strip(*page, blank ? &*blank : nullptr);
        } catch (...) {
          failed = std::current_exception();
        }
        // Its turn comes, whether or not it can be written: a failed page is no turn for the
        // next one to take while the page before it is still being written.
        if (before.valid()) before.wait();
        before = {};
        if (failed) std::rethrow_exception(failed);
        BlankPageDetector* const counted = blank ? &*blank : nullptr;
        // A page continues the file only when the page before it in this file came from the
        // same acquisition: a TIFF that an earlier job left at the path is replaced, not extended.
        const bool continues =
            writer->wroteAny() && writer->lastPath() == path && writer->lastAcquisition() == page->acquisition;
        const bool replace = !append || !continues;
        if (group4) {
          writer->writeGroup4(path, *page, replace, strip);
        } else {
          writer->write(path, *page, replace, counted);
        }
        return SavedPage{writer->filePath(), writer->pagesInFile() - 1, blank && blank->findings().blank};
      });
  saves_.push_back({page_, done.share(), std::move(written)});
}

bool ImageControl::oldestSaveEnded() const {
  return !saves_.empty() && saves_.front().done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

void ImageControl::endSaveAs() {
  if (saves_.empty()) return;
  const std::shared_future<SavedPage> done = std::move(saves_.front().done);
  saves_.pop_front();
  saved_.blank = false;
  saved_ = done.get();
}

void ImageControl::Refresh() {
  if (onRefresh && page_) onRefresh(*page_);
}

}  // namespace autotallix
