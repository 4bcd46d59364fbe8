#include "acquisition/page_buffer_pool.hpp"

#include <utility>

namespace autotallix {
namespace {

// The pages in flight return theirs one at a time, and the next read takes one at once.
constexpr std::size_t kKeptBuffers = 2;

}  // namespace

PageBufferPool::PageBufferPool() { kept_.reserve(kKeptBuffers); }

PixelBuffer PageBufferPool::take(std::size_t size) {
  {
    const std::lock_guard lock(mutex_);
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->size() != size) continue;
      PixelBuffer buffer = std::move(*it);
      kept_.erase(it);
      return buffer;
    }
  }
  return PixelBuffer(size);
}

PageHandle PageBufferPool::handOut(const std::shared_ptr<PageBufferPool>& pool, PageImage page) {
  return PageHandle(new PageImage(std::move(page)), [owner = std::weak_ptr<PageBufferPool>(pool)](PageImage* held) {
    if (const std::shared_ptr<PageBufferPool> pool = owner.lock()) pool->give(std::move(held->pixels));
    delete held;
  });
}

void PageBufferPool::give(PixelBuffer&& buffer) noexcept {
  // Only buffers that are mapped by themselves: the heap's own are cheap to have anew.
  if (buffer.size() < PageBufferAllocator<std::uint8_t>::kMappedFrom) return;
  const std::lock_guard lock(mutex_);
  if (kept_.size() < kKeptBuffers) kept_.push_back(std::move(buffer));  // within the room reserved
}

}  // namespace autotallix
