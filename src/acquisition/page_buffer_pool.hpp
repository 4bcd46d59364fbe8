// Page buffers kept for the next pages of a scan.
//
// A fresh mapping for a page is filled with zeros by the system before the device writes over
// it, which costs about as much as the page's copy from the device. The pages a scanner
// control hands out give their buffers back here when their last holder lets them go, and the
// next page of that size is read into one of them. A few buffers are kept, no more; a page
// that outlives the pool is freed as any other.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "acquisition/page_image.hpp"

namespace autotallix {

class PageBufferPool {
 public:
  PageBufferPool();

  /// A buffer of `size` bytes: a kept one of that size (holding what it held), else a new one.
  PixelBuffer take(std::size_t size);
  /// `page` as a handle whose pixels come back to `pool` when the last holder lets it go.
  static PageHandle handOut(const std::shared_ptr<PageBufferPool>& pool, PageImage page);

 private:
  void give(PixelBuffer&& buffer) noexcept;

  std::mutex mutex_;  // pages end on any thread
  std::vector<PixelBuffer> kept_;
};

}  // namespace autotallix
