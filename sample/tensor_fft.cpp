// Tensor transform; see tensor_fft.h. The slices of aij are real, so two of them are transformed at
// once: z = x + i y goes through one complex transform in the memory of x's slice of aij_fft, and the
// two spectra are taken apart with the symmetry of a real input's transform,
//   X(p) = (Z(p) + conj Z(-p)) / 2,   Y(p) = (Z(p) - conj Z(-p)) / (2i),
// which halves the transforms and needs no scratch memory. Each slice is rotated into the order of the
// doubled grid on the way in.
//
// The threads share the transforms by blocks of lines of a fixed size, whatever their number, each block
// transformed by single-threaded FFTW plans made once per call: the result is the same to the last bit on
// any number of threads. (FFTW's own threads split a transform by their count, and its rounding changed
// with that count: 160 x 160 points gave other bits on 9 threads than on 1 to 8.)
#include "sample/tensor_fft.h"

#include <algorithm>
#include <string>

#include "base/error.h"
#include "base/finite.h"
#include "numeric/fft.h"
#include "sample/tensor.h"

namespace navek {
namespace {

struct SliceLayout {
  TensorGrid gr;
  long l1, l2, l3;
  long planes;     // z-planes that are filled and transformed (1 for one layer)
  long slice_len;  // complex values of one slice of aij_fft
  // The copies are memory-bound: a thread team pays off only on slices of some size.
  bool team() const { return slice_len >= (1L << 15); }
};

// Writes row r (of l2 x l3) of slices s (real part) and s + 1 (imaginary part; none when `pair` is
// false) of aij, rotated into FFT order, into `dst`; in z-planes that are not transformed the row is
// zeroed, in `dst` and in `second` (the memory of slice s + 1, whose spectrum is written later).
void copy_row(const FArray<double, 6>& aij, const SliceLayout& g, long s, bool pair, cplx* dst, cplx* second,
              long r) {
  auto row_of = [&](long slice, long iy, long iz) {
    const int a = static_cast<int>(slice % 3) + 1, b = static_cast<int>((slice / 3) % 3) + 1;
    return &aij(-g.gr.nx, iy, iz, a, b, slice / 9 + 1);  // the row starts at ix = -nx
  };
  const long nx = g.gr.nx;
  const long q2 = r % g.l2, q3 = r / g.l2;
  cplx* out = dst + r * g.l1;
  if (q3 >= g.planes) {
    for (long q1 = 0; q1 < g.l1; ++q1) out[q1] = 0.0;
    if (pair)
      for (long q1 = 0; q1 < g.l1; ++q1) second[r * g.l1 + q1] = 0.0;
    return;
  }
  const long iy = q2 <= g.gr.ny + 1 ? q2 : q2 - g.l2;
  const long iz = g.planes == 1 ? 0 : (q3 <= g.gr.nz + 1 ? q3 : q3 - g.l3);
  const double* x = row_of(s, iy, iz);
  if (pair) {
    const double* y = row_of(s + 1, iy, iz);
    for (long q1 = 0; q1 <= nx + 1; ++q1) out[q1] = cplx(x[q1 + nx], y[q1 + nx]);
    for (long q1 = nx + 2; q1 < g.l1; ++q1) out[q1] = cplx(x[q1 - nx - 2], y[q1 - nx - 2]);
  } else {
    for (long q1 = 0; q1 <= nx + 1; ++q1) out[q1] = x[q1 + nx];
    for (long q1 = nx + 2; q1 < g.l1; ++q1) out[q1] = x[q1 - nx - 2];
  }
}

// Splits row r (of l2 x planes) of the transform Z held in `zx` into the spectra X (left in `zx`) and Y
// (written to `y`). Row (p2, p3) meets row (-p2, -p3); each pair of rows is handled once, by its lower
// row, so the rows of one slice may be split concurrently.
void split_row(const SliceLayout& g, cplx* zx, cplx* y, long r) {
  const long p2 = r % g.l2, p3 = r / g.l2;
  const long rm = ((g.planes - p3) % g.planes) * g.l2 + (g.l2 - p2) % g.l2;
  if (rm < r) return;
  cplx* zr = zx + r * g.l1;
  cplx* zm = zx + rm * g.l1;
  cplx* yr = y + r * g.l1;
  cplx* ym = y + rm * g.l1;
  for (long p1 = 0; p1 < g.l1; ++p1) {
    const long m1 = (g.l1 - p1) % g.l1;
    if (rm == r && m1 < p1) continue;  // within a self-mirrored row, each pair of positions once
    const cplx a = zr[p1], b = zm[m1];
    // X(p) = (a + conj b) / 2, Y(p) = (a - conj b) / 2i, and at -p the same with a and b exchanged.
    zr[p1] = cplx((a.real() + b.real()) / 2, (a.imag() - b.imag()) / 2);
    yr[p1] = cplx((a.imag() + b.imag()) / 2, (b.real() - a.real()) / 2);
    zm[m1] = cplx((b.real() + a.real()) / 2, (b.imag() - a.imag()) / 2);
    ym[m1] = cplx((b.imag() + a.imag()) / 2, (a.real() - b.real()) / 2);
  }
}

// Lines transformed by one execution of a plan: rows along x (a block of them is copied in and
// transformed while in the cache), neighbouring columns along y or z (whole cache lines of every row a
// column passes). Fixed, not sized by the thread count: how FFTW rounds a line may depend on how many
// lines one execution takes.
constexpr long kRows = 8;
constexpr long kColumns = 128;

// In-place forward transforms of length n (elements `stride` apart) of a block of `block` lines `dist`
// apart, and of the lines left over when `lines` is no multiple of `block`.
class AxisPlans {
 public:
  AxisPlans() = default;
  AxisPlans(cplx* at, long n, long stride, long lines, long dist, long block) : block_(block) {
    const numeric::SingleThreadPlans one;  // each plan serves one thread at a time
    const int len = static_cast<int>(n);
    auto make = [&](long count) {
      return numeric::FftPlan::guru_c2c({{len, stride, stride}}, {{static_cast<int>(count), dist, dist}}, at,
                                        at, numeric::kForward);
    };
    if (lines >= block) whole_ = make(block);
    if (lines % block != 0) rest_ = make(lines % block);
  }
  // Transforms `count` lines from `at`: a block, or the rest at the end.
  void execute(cplx* at, long count) const { (count == block_ ? whole_ : rest_).execute(at, at); }

 private:
  long block_ = 0;
  numeric::FftPlan whole_, rest_;
};

void transform_slices(const FArray<double, 6>& aij, FArray<cplx, 6>& aij_fft, bool one_layer) {
  SliceLayout g;
  g.gr = tensor_grid(aij);
  g.l1 = 2L * g.gr.nx + 2;
  g.l2 = 2L * g.gr.ny + 2;
  g.l3 = 2L * g.gr.nz + 2;
  if (!aij_fft.allocated() || aij_fft.lbound(0) != 1 || aij_fft.extent(0) != g.l1 || aij_fft.lbound(1) != 1 ||
      aij_fft.extent(1) != g.l2 || aij_fft.lbound(2) != 1 || aij_fft.extent(2) != g.l3 ||
      aij_fft.extent(3) != 3 || aij_fft.extent(4) != 3 || aij_fft.extent(5) != g.gr.nmat)
    fail("internal: the transform array does not match the tensor's grid");
  if (one_layer && g.gr.nz != 0) fail("internal: the one-layer transform of a grid of several layers");
  if (g.gr.nmat == 0) return;
  g.planes = one_layer ? 1 : g.l3;
  g.slice_len = g.l1 * g.l2 * g.l3;

  // Pair p holds slices 2p and 2p + 1 of aij_fft (the last one alone when their number is odd); slice s,
  // s = (k-1) 9 + (b-1) 3 + (a-1), starts at data() + s * slice_len.
  cplx* base = aij_fft.data();
  const long slices = 9L * g.gr.nmat, pairs = (slices + 1) / 2;
  auto pair_of = [&](long p) { return 2 * p + 1 < slices; };
  auto first_of = [&](long p) { return base + 2 * p * g.slice_len; };

  // The transform goes axis by axis, x, then y, then z (as FFTW's own plan of the whole grid goes), in
  // blocks of lines of a fixed size: kRows rows, or kColumns neighbouring columns of a plane, or points of
  // the z-planes. Every block starts a multiple of 64 bytes from the first, on which the plans are made.
  const long l1 = g.l1, l2 = g.l2, plane = l1 * l2;
  const long rows = l2 * g.l3;       // rows copied in (the planes not transformed are zeroed)
  const long xrows = l2 * g.planes;  // rows transformed along x
  const AxisPlans px(base, l1, 1, xrows, l1, kRows);
  const AxisPlans py(base, l2, l1, l1, 1, kColumns);
  const AxisPlans pz = g.planes > 1 ? AxisPlans(base, g.l3, plane, plane, 1, kColumns) : AxisPlans();
  const long xblocks = (rows + kRows - 1) / kRows, yblocks = (l1 + kColumns - 1) / kColumns,
             zblocks = (plane + kColumns - 1) / kColumns;
#pragma omp parallel if (g.team())
  {
    // Rows in and along x, a block at a time while it is in the cache.
#pragma omp for schedule(dynamic, 1)
    for (long u = 0; u < pairs * xblocks; ++u) {
      const long p = u / xblocks, r0 = u % xblocks * kRows;
      cplx* zx = first_of(p);
      for (long r = r0; r < std::min(r0 + kRows, rows); ++r)
        copy_row(aij, g, 2 * p, pair_of(p), zx, zx + g.slice_len, r);
      if (r0 < xrows) px.execute(zx + r0 * l1, std::min(kRows, xrows - r0));
    }
#pragma omp for schedule(dynamic, 1)
    for (long u = 0; u < pairs * g.planes * yblocks; ++u) {
      const long p = u / (g.planes * yblocks), z = u / yblocks % g.planes, c0 = u % yblocks * kColumns;
      py.execute(first_of(p) + z * plane + c0, std::min(kColumns, l1 - c0));
    }
    if (g.planes > 1) {
#pragma omp for schedule(dynamic, 1)
      for (long u = 0; u < pairs * zblocks; ++u) {
        const long p = u / zblocks, q0 = u % zblocks * kColumns;
        pz.execute(first_of(p) + q0, std::min(kColumns, plane - q0));
      }
    }
#pragma omp for schedule(static)
    for (long u = 0; u < pairs * xrows; ++u) {
      const long p = u / xrows;
      if (!pair_of(p)) continue;
      cplx* zx = first_of(p);
      split_row(g, zx, zx + g.slice_len, u % xrows);
    }
  }
}

}  // namespace

void aijfft(const FArray<double, 6>& aij, FArray<cplx, 6>& aij_fft) {
  transform_slices(aij, aij_fft, false);
}
void aijfft2d(const FArray<double, 6>& aij, FArray<cplx, 6>& aij_fft) {
  transform_slices(aij, aij_fft, true);
}

void transform_tensor(const FArray<double, 6>& aij, FArray<cplx, 6>& aij_fft) {
  // Every field of the FFT method comes from the transform: a tensor whose entries are finite but so
  // large that their sums overflow would give fields that are no numbers.
  if (!all_finite(aij)) fail("the tensor holds entries that are not finite numbers");
  if (tensor_grid(aij).nz > 0)
    aijfft(aij, aij_fft);
  else
    aijfft2d(aij, aij_fft);
  if (!all_finite(aij_fft))
    fail(
        "the Fourier transform of the tensor is not a finite number: its entries are too large to "
        "represent");
}

}  // namespace navek
