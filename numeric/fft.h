// Thin adapter to FFTW3 (double precision). Plans are move-only RAII objects: plan once per shape,
// execute many times. Dimensions are given first index fastest (the program's array order); FFTW's
// row-major order is handled here. A plan that FFTW cannot make is a RunError. Buffers come from
// fftw_malloc so that plans made on them may use SIMD.
#pragma once

#include <fftw3.h>

#include <complex>
#include <cstddef>
#include <new>
#include <vector>

#include "base/resources.h"

namespace navek::numeric {

using cplx = std::complex<double>;

// Signs of the transform: forward exp(-2 pi i ...), backward exp(+2 pi i ...); both unscaled.
constexpr int kForward = FFTW_FORWARD;
constexpr int kBackward = FFTW_BACKWARD;

// Number of threads that plans made from now on use, and that number. Default 1. The program's own
// transforms each run on one thread, several at a time on its OpenMP threads: a plan split over FFTW's
// threads rounds differently for different counts. Only the benchmarks' bare transforms ask for more.
void fft_set_threads(int n);
int fft_threads();

// Plans made while the object lives run on one thread, whatever was set; the setting comes back after.
class SingleThreadPlans {
 public:
  SingleThreadPlans() : saved_(fft_threads()) { fft_set_threads(1); }
  ~SingleThreadPlans() { fft_set_threads(saved_); }
  SingleThreadPlans(const SingleThreadPlans&) = delete;
  SingleThreadPlans& operator=(const SingleThreadPlans&) = delete;

 private:
  int saved_;
};

template <class T>
class FftwBuffer {
 public:
  FftwBuffer() = default;
  explicit FftwBuffer(std::size_t n) : n_(n) {
    const double bytes = static_cast<double>(sizeof(T)) * static_cast<double>(n);
    if (bytes >= kMemoryCheckBytes) require_memory(bytes, "a transform buffer");
    p_ = static_cast<T*>(fftw_malloc(sizeof(T) * (n ? n : 1)));
    if (!p_) throw std::bad_alloc();
    for (std::size_t i = 0; i < n; ++i) p_[i] = T{};
  }
  ~FftwBuffer() { fftw_free(p_); }
  FftwBuffer(FftwBuffer&& o) noexcept : p_(o.p_), n_(o.n_) {
    o.p_ = nullptr;
    o.n_ = 0;
  }
  FftwBuffer& operator=(FftwBuffer&& o) noexcept {
    std::swap(p_, o.p_);
    std::swap(n_, o.n_);
    return *this;
  }
  FftwBuffer(const FftwBuffer&) = delete;
  FftwBuffer& operator=(const FftwBuffer&) = delete;
  T* data() { return p_; }
  const T* data() const { return p_; }
  std::size_t size() const { return n_; }
  T& operator[](std::size_t i) { return p_[i]; }
  const T& operator[](std::size_t i) const { return p_[i]; }

 private:
  T* p_ = nullptr;
  std::size_t n_ = 0;
};

// One dimension of a strided (guru) plan: its length (or loop count) and the input and output strides
// in elements of the input and output types.
struct FftDim {
  int n;
  std::ptrdiff_t is;
  std::ptrdiff_t os;
};

class FftPlan {
 public:
  FftPlan() = default;
  ~FftPlan();
  FftPlan(FftPlan&& o) noexcept : plan_(o.plan_) { o.plan_ = nullptr; }
  FftPlan& operator=(FftPlan&& o) noexcept;
  FftPlan(const FftPlan&) = delete;
  FftPlan& operator=(const FftPlan&) = delete;

  // Complex-to-complex transforms of `howmany` contiguous arrays of shape `dims` (first index fastest),
  // each `dist` elements after the previous one (default: the product of dims). in == out is in place.
  static FftPlan c2c(const std::vector<int>& dims, cplx* in, cplx* out, int sign,
                     unsigned flags = FFTW_ESTIMATE, int howmany = 1, std::ptrdiff_t dist = 0);
  // Real-to-complex forward transforms: the complex result keeps the first dimension halved,
  // dims[0]/2 + 1 values, the other dimensions whole.
  static FftPlan r2c(const std::vector<int>& dims, double* in, cplx* out, unsigned flags = FFTW_ESTIMATE,
                     int howmany = 1, std::ptrdiff_t idist = 0, std::ptrdiff_t odist = 0);
  // Complex-to-real backward transforms (the inverse layout of r2c; the input is overwritten).
  static FftPlan c2r(const std::vector<int>& dims, cplx* in, double* out, unsigned flags = FFTW_ESTIMATE,
                     int howmany = 1, std::ptrdiff_t idist = 0, std::ptrdiff_t odist = 0);

  // Strided transforms: `dims` are the transform dimensions, `loops` the dimensions along which
  // independent transforms repeat (may be empty). Lets a caller transform only some rows of an array.
  static FftPlan guru_c2c(const std::vector<FftDim>& dims, const std::vector<FftDim>& loops, cplx* in,
                          cplx* out, int sign, unsigned flags = FFTW_ESTIMATE);
  static FftPlan guru_r2c(const std::vector<FftDim>& dims, const std::vector<FftDim>& loops, double* in,
                          cplx* out, unsigned flags = FFTW_ESTIMATE);
  static FftPlan guru_c2r(const std::vector<FftDim>& dims, const std::vector<FftDim>& loops, cplx* in,
                          double* out, unsigned flags = FFTW_ESTIMATE);

  void execute() const;
  // Executes on other arrays of the same layout and alignment as those planned.
  void execute(cplx* in, cplx* out) const;
  void execute(double* in, cplx* out) const;
  void execute(cplx* in, double* out) const;
  bool valid() const { return plan_ != nullptr; }

 private:
  explicit FftPlan(fftw_plan p) : plan_(p) {}
  fftw_plan plan_ = nullptr;
};

}  // namespace navek::numeric
