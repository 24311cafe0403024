// An array of zero-filled elements straight from the kernel, for the large
// open-addressed tables of the loan and name passes: fresh pages need no
// clearing, and they go back whole when a table grows or is done with.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <utility>

#include "io/status.h"

namespace lib {

template <class T> class ZeroedArray {
 public:
  ZeroedArray() = default;
  // `count` elements into `into`, whose elements before are given back;
  // out of memory, with `into` left as it was, when they cannot be had.
  static Status allocate(std::size_t count, ZeroedArray& into) {
    const std::size_t bytes = count * sizeof(T);
    void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return Status(Status::Code::outOfMemory);
#ifdef MADV_HUGEPAGE
    // Lookups land anywhere in the table: large pages spare a miss of the
    // address cache on most of them, and a page fault on most first writes.
    ::madvise(memory, bytes, MADV_HUGEPAGE);
#endif
    into = ZeroedArray(static_cast<T*>(memory), count);
    return {};
  }
  ~ZeroedArray() {
    if (data_) ::munmap(data_, bytes());
  }
  ZeroedArray(const ZeroedArray&) = delete;
  ZeroedArray& operator=(const ZeroedArray&) = delete;
  ZeroedArray(ZeroedArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), count_(std::exchange(other.count_, 0)) {}
  ZeroedArray& operator=(ZeroedArray&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(count_, other.count_);
    return *this;
  }
  T& operator[](std::size_t at) const { return data_[at]; }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

 private:
  ZeroedArray(T* data, std::size_t count) : data_(data), count_(count) {}
  std::size_t bytes() const { return count_ * sizeof(T); }
  T* data_ = nullptr;
  std::size_t count_ = 0;
};

}  // namespace lib
