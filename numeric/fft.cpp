// FFTW3 plans and threads; see fft.h.
#include "numeric/fft.h"

#include <algorithm>
#include <string>

#include "base/error.h"

namespace navek::numeric {
namespace {

// Whether fftw_init_threads has succeeded; it has to run once, before the first plan.
bool g_threads_ready = false;
// It starts at 1, so plans made before any fft_set_threads call use one thread.
int g_plan_threads = 1;  // what FFTW was last told

// Every planning function calls this first. When the start fails, the error is raised and the flag
// stays false, so the next call tries again.
void ensure_threads() {
  if (g_threads_ready) return;
  if (fftw_init_threads() == 0) fail("FFTW could not start its threads");
  fftw_plan_with_nthreads(g_plan_threads);
  g_threads_ready = true;
}

// The dimensions come fastest first, but FFTW takes them slowest first: {8, 4, 2} becomes {2, 4,
// 8}.
std::vector<int> row_major(const std::vector<int>& dims) {
  return {dims.rbegin(), dims.rend()};
}

// The number of points of one transform: {8, 4} gives 32; an empty list gives 1.
std::ptrdiff_t product(const std::vector<int>& dims) {
  std::ptrdiff_t n = 1;
  for (int d : dims) n *= d;
  return n;
}

// The shape as an error message shows it: {8, 4} gives "8 x 4".
std::string shape_text(const std::vector<int>& dims) {
  std::string s;
  for (int d : dims) s += (s.empty() ? "" : " x ") + std::to_string(d);
  return s;
}

// FFTW returns a null plan when it cannot plan; that becomes a run error that names the shape.
fftw_plan checked(fftw_plan p, const std::vector<int>& dims) {
  if (!p) fail("FFTW could not plan a transform of " + shape_text(dims) + " points");
  return p;
}

// Real-to-complex shape: the first (fastest) dimension halved.
std::vector<int> half_dims(const std::vector<int>& dims) {
  // The dimension list must not be empty. {8, 4} gives {5, 4}, and {9} gives {5}, since the
  // integer division drops the remainder.
  std::vector<int> h = dims;
  h[0] = h[0] / 2 + 1;
  return h;
}

std::vector<fftw_iodim64> iodims(const std::vector<FftDim>& d) {
  std::vector<fftw_iodim64> r;
  for (const FftDim& x : d) r.push_back({x.n, x.is, x.os});
  return r;
}

std::vector<int> lengths(const std::vector<FftDim>& d) {
  std::vector<int> n;
  for (const FftDim& x : d) n.push_back(x.n);
  return n;
}

}  // namespace

// The threads are started first, so the count is given to an initialized FFTW; a count below 1
// becomes 1. It applies to plans made after this call.
void fft_set_threads(int n) {
  ensure_threads();
  g_plan_threads = std::max(1, n);
  fftw_plan_with_nthreads(g_plan_threads);
}

int fft_threads() {
  return g_plan_threads;
}

FftPlan::~FftPlan() {
  if (plan_) fftw_destroy_plan(plan_);
}

FftPlan& FftPlan::operator=(FftPlan&& o) noexcept {
  // The old plan moves to o and is destroyed with it.
  std::swap(plan_, o.plan_);
  return *this;
}

FftPlan FftPlan::c2c(const std::vector<int>& dims, cplx* in, cplx* out, int sign, unsigned flags, int howmany,
                     std::ptrdiff_t dist) {
  ensure_threads();
  std::vector<int> n = row_major(dims);
  // A distance of 0 means the batch is packed, each transform right after the last: dims {8, 4}
  // with howmany 3 give a distance of 32.
  if (dist == 0) dist = product(dims);
  fftw_plan p =
      fftw_plan_many_dft(static_cast<int>(n.size()), n.data(), howmany, reinterpret_cast<fftw_complex*>(in),
                         nullptr, 1, static_cast<int>(dist), reinterpret_cast<fftw_complex*>(out), nullptr, 1,
                         static_cast<int>(dist), sign, flags);
  return FftPlan(checked(p, dims));
}

FftPlan FftPlan::r2c(const std::vector<int>& dims, double* in, cplx* out, unsigned flags, int howmany,
                     std::ptrdiff_t idist, std::ptrdiff_t odist) {
  ensure_threads();
  std::vector<int> n = row_major(dims);
  if (idist == 0) idist = product(dims);
  // With dims {8, 4}, the default input distance is 32 reals and the output distance is 5 x 4 = 20
  // complex values.
  if (odist == 0) odist = product(half_dims(dims));
  fftw_plan p = fftw_plan_many_dft_r2c(static_cast<int>(n.size()), n.data(), howmany, in, nullptr, 1,
                                       static_cast<int>(idist), reinterpret_cast<fftw_complex*>(out), nullptr,
                                       1, static_cast<int>(odist), flags);
  return FftPlan(checked(p, dims));
}

FftPlan FftPlan::c2r(const std::vector<int>& dims, cplx* in, double* out, unsigned flags, int howmany,
                     std::ptrdiff_t idist, std::ptrdiff_t odist) {
  ensure_threads();
  std::vector<int> n = row_major(dims);
  // The reverse of r2c: with dims {8, 4}, the input distance defaults to 20 complex values and the
  // output distance to 32 reals.
  if (idist == 0) idist = product(half_dims(dims));
  if (odist == 0) odist = product(dims);
  fftw_plan p = fftw_plan_many_dft_c2r(
      static_cast<int>(n.size()), n.data(), howmany, reinterpret_cast<fftw_complex*>(in), nullptr, 1,
      static_cast<int>(idist), out, nullptr, 1, static_cast<int>(odist), flags);
  return FftPlan(checked(p, dims));
}

FftPlan FftPlan::guru_c2c(const std::vector<FftDim>& dims, const std::vector<FftDim>& loops, cplx* in,
                          cplx* out, int sign, unsigned flags) {
  ensure_threads();
  std::vector<fftw_iodim64> d = iodims(dims), l = iodims(loops);
  fftw_plan p = fftw_plan_guru64_dft(static_cast<int>(d.size()), d.data(), static_cast<int>(l.size()),
                                     l.data(), reinterpret_cast<fftw_complex*>(in),
                                     reinterpret_cast<fftw_complex*>(out), sign, flags);
  // The error message names only the lengths of the transform dimensions, not the loops or
  // strides.
  return FftPlan(checked(p, lengths(dims)));
}

FftPlan FftPlan::guru_r2c(const std::vector<FftDim>& dims, const std::vector<FftDim>& loops, double* in,
                          cplx* out, unsigned flags) {
  ensure_threads();
  std::vector<fftw_iodim64> d = iodims(dims), l = iodims(loops);
  fftw_plan p = fftw_plan_guru64_dft_r2c(static_cast<int>(d.size()), d.data(), static_cast<int>(l.size()),
                                         l.data(), in, reinterpret_cast<fftw_complex*>(out), flags);
  return FftPlan(checked(p, lengths(dims)));
}

FftPlan FftPlan::guru_c2r(const std::vector<FftDim>& dims, const std::vector<FftDim>& loops, cplx* in,
                          double* out, unsigned flags) {
  ensure_threads();
  std::vector<fftw_iodim64> d = iodims(dims), l = iodims(loops);
  fftw_plan p = fftw_plan_guru64_dft_c2r(static_cast<int>(d.size()), d.data(), static_cast<int>(l.size()),
                                         l.data(), reinterpret_cast<fftw_complex*>(in), out, flags);
  return FftPlan(checked(p, lengths(dims)));
}

void FftPlan::execute() const {
  // Runs the plan on the arrays it was planned with; the overloads below take new arrays, which
  // must have the layout and alignment of those arrays.
  fftw_execute(plan_);
}
void FftPlan::execute(cplx* in, cplx* out) const {
  fftw_execute_dft(plan_, reinterpret_cast<fftw_complex*>(in), reinterpret_cast<fftw_complex*>(out));
}
void FftPlan::execute(double* in, cplx* out) const {
  fftw_execute_dft_r2c(plan_, in, reinterpret_cast<fftw_complex*>(out));
}
void FftPlan::execute(cplx* in, double* out) const {
  fftw_execute_dft_c2r(plan_, reinterpret_cast<fftw_complex*>(in), out);
}

}  // namespace navek::numeric
