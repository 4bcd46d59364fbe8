// Memory for page images: large buffers straight from the system, and back to it when freed.
//
// A scanned page is tens of megabytes. Left to malloc, a freed page raises its threshold for
// mapping memory of its own, so that later pages come from the heap, where they fragment it
// and a long job's memory creeps up page after page. A `PixelBuffer` maps every buffer of a
// megabyte or more by itself and unmaps it when it goes: a job's memory stays flat. The
// mapping is filled in at once (a page's buffer is written whole as it is read), which spares
// a fault for every 4 KiB of it.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace autotallix {

template <typename T>
struct PageBufferAllocator {
  using value_type = T;
  static constexpr std::size_t kMappedFrom = std::size_t{1} << 20;

  PageBufferAllocator() noexcept = default;
  template <typename U>
  PageBufferAllocator(const PageBufferAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kMappedFrom) return static_cast<T*>(::operator new(bytes));
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T*>(memory);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kMappedFrom) {
      ::operator delete(p);
    } else {
      ::munmap(p, bytes);
    }
  }
  template <typename U>
  bool operator==(const PageBufferAllocator<U>&) const noexcept {
    return true;
  }
};

/// The bytes of a page or of a frame as the device delivers it.
using PixelBuffer = std::vector<std::uint8_t, PageBufferAllocator<std::uint8_t>>;

}  // namespace autotallix
