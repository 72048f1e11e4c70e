// FArray: the one array type of the program. Every dimension has its own lower bound, the first index
// varies fastest and storage is contiguous, so the layout of a grid array equals what the binary files
// and FFTW/LAPACK expect. An FArray is either unallocated (default) or allocated with fixed bounds;
// allocation zero-fills. Index checks are compiled in only with NAVEK_BOUNDS_CHECK (test builds).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/resources.h"

namespace navek {

// The storage of FArray: calloc'ed, so that the pages of a large array stay the kernel's zero pages until
// they are first written, by the parallel loops that fill the array (a serial zero-fill of the tensor and
// its transform, hundreds of megabytes, took longer than computing them on all threads). A new element
// is therefore not written when it is value-initialised: calloc's memory is zero already, and all zero
// bits are the value zero of every element type of the program (integers, reals, complex numbers).
template <class T>
struct ZeroedAllocator {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
  using value_type = T;
  ZeroedAllocator() = default;
  template <class U>
  ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    void* p = std::calloc(n > 0 ? n : 1, sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { std::free(p); }
  template <class U>
  void construct(U*) noexcept {}  // value-initialisation: the memory is zero
  template <class U, class A0, class... A>
  void construct(U* p, A0&& a0, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A0>(a0), std::forward<A>(a)...);
  }
  template <class U>
  bool operator==(const ZeroedAllocator<U>&) const noexcept {
    return true;
  }
};

// Inclusive index range lo..hi; hi < lo is an empty dimension.
struct Range {
  long lo = 0;
  long hi = -1;
  long extent() const { return hi >= lo ? hi - lo + 1 : 0; }
};

template <class T, int Rank>
class FArray {
  static_assert(Rank >= 1 && Rank <= 7, "FArray rank 1..7");

 public:
  using value_type = T;

  FArray() = default;
  explicit FArray(const std::array<Range, Rank>& bounds) { allocate(bounds); }
  // Copies of large arrays (a saved state, scratch fields) are checked against the memory like new ones;
  // an assignment that reuses storage large enough needs nothing new.
  FArray(const FArray& o)
      : data_((check_copy(o), o.data_)),
        lo_(o.lo_),
        ext_(o.ext_),
        stride_(o.stride_),
        offset_(o.offset_),
        allocated_(o.allocated_) {}
  FArray& operator=(const FArray& o) {
    if (this != &o && data_.capacity() < o.data_.size()) check_copy(o);
    data_ = o.data_;
    lo_ = o.lo_;
    ext_ = o.ext_;
    stride_ = o.stride_;
    offset_ = o.offset_;
    allocated_ = o.allocated_;
    return *this;
  }
  FArray(FArray&&) noexcept = default;
  FArray& operator=(FArray&&) noexcept = default;
  template <class... R, class = std::enable_if_t<sizeof...(R) == Rank>>
  explicit FArray(R... r) {
    allocate(std::array<Range, Rank>{Range(r)...});
  }

  // Allocates with the given bounds and zero-fills (value-initialises) every element. A large array
  // is first checked against the machine's memory, so that a request that cannot fit ends the run with
  // a clear message (and its element count cannot overflow the index arithmetic).
  void allocate(const std::array<Range, Rank>& bounds) {
    double count = 1.0;
    for (int d = 0; d < Rank; ++d) count *= static_cast<double>(bounds[d].extent());
    const double bytes = count * static_cast<double>(sizeof(T));
    if (bytes >= kMemoryCheckBytes) require_memory(bytes, "an array of " + count_text(count) + " values");
    std::ptrdiff_t n = 1;
    std::ptrdiff_t stride = 1;
    offset_ = 0;
    for (int d = 0; d < Rank; ++d) {
      lo_[d] = bounds[d].lo;
      ext_[d] = bounds[d].extent();
      stride_[d] = stride;
      offset_ += lo_[d] * stride;
      stride *= ext_[d];
      n *= ext_[d];
    }
    // A new vector, zero from calloc: not written here, also where an array is allocated again.
    std::vector<T, ZeroedAllocator<T>>(static_cast<std::size_t>(n)).swap(data_);
    allocated_ = true;
  }
  template <class... R, class = std::enable_if_t<sizeof...(R) == Rank>>
  void allocate(R... r) {
    allocate(std::array<Range, Rank>{Range(r)...});
  }

  void deallocate() {
    std::vector<T, ZeroedAllocator<T>>().swap(data_);
    allocated_ = false;
    ext_.fill(0);
  }

  bool allocated() const { return allocated_; }

  template <class... I>
  T& operator()(I... idx) {
    static_assert(sizeof...(I) == Rank, "wrong number of indices");
    return data_[static_cast<std::size_t>(linear({static_cast<long>(idx)...}))];
  }
  template <class... I>
  const T& operator()(I... idx) const {
    static_assert(sizeof...(I) == Rank, "wrong number of indices");
    return data_[static_cast<std::size_t>(linear({static_cast<long>(idx)...}))];
  }

  // Linear position of an index tuple (0-based into data()).
  std::ptrdiff_t linear(const std::array<long, Rank>& idx) const {
    std::ptrdiff_t p = -offset_;
    for (int d = 0; d < Rank; ++d) {
#ifdef NAVEK_BOUNDS_CHECK
      if (!allocated_ || idx[d] < lo_[d] || idx[d] >= lo_[d] + ext_[d]) bounds_error(d, idx[d]);
#endif
      p += idx[d] * stride_[d];
    }
    return p;
  }

  T* data() {
    return data_.data();
  }
  const T* data() const {
    return data_.data();
  }
  std::size_t size() const {
    return data_.size();
  }
  long lbound(int d) const {
    return lo_[d];
  }
  long ubound(int d) const {
    return lo_[d] + ext_[d] - 1;
  }
  long extent(int d) const {
    return ext_[d];
  }
  std::ptrdiff_t stride(int d) const {
    return stride_[d];
  }

  void fill(const T& v) {
    std::fill(data_.begin(), data_.end(), v);
  }

  T* begin() {
    return data_.data();
  }
  T* end() {
    return data_.data() + data_.size();
  }
  const T* begin() const {
    return data_.data();
  }
  const T* end() const {
    return data_.data() + data_.size();
  }

  bool same_shape(const FArray& o) const {
    return lo_ == o.lo_ && ext_ == o.ext_;
  }

 private:
  static void check_copy(const FArray& o) {
    const double bytes = static_cast<double>(o.data_.size()) * static_cast<double>(sizeof(T));
    if (bytes >= kMemoryCheckBytes)
      require_memory(bytes,
                     "a copy of an array of " + count_text(static_cast<double>(o.data_.size())) + " values");
  }

  static std::string count_text(double count) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4g", count);
    return buf;
  }

  [[noreturn]] void bounds_error(int d, long i) const {
    throw std::out_of_range("FArray index " + std::to_string(i) + " outside dimension " +
                            std::to_string(d + 1) + " bounds " + std::to_string(lo_[d]) + ":" +
                            std::to_string(lo_[d] + ext_[d] - 1) +
                            (allocated_ ? "" : " (array not allocated)"));
  }

  std::vector<T, ZeroedAllocator<T>> data_;
  std::array<long, Rank> lo_{};
  std::array<long, Rank> ext_{};
  std::array<std::ptrdiff_t, Rank> stride_{};
  std::ptrdiff_t offset_ = 0;
  bool allocated_ = false;
};

}  // namespace navek
