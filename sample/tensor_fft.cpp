// Tensor transform; see tensor_fft.h. The slices of aij are real, so two of them are transformed at
// once: z = x + i y goes through one complex transform in the memory of x's slice of aij_fft, and the
// two spectra are taken apart with the symmetry of a real input's transform,
//   X(p) = (Z(p) + conj Z(-p)) / 2,   Y(p) = (Z(p) - conj Z(-p)) / (2i),
// which halves the transforms and needs no scratch memory. One FFTW plan, made once per call, serves
// every pair; each slice is rotated into the order of the doubled grid on the way in.
#include "sample/tensor_fft.h"

#include <omp.h>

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

// Writes slices s (real part) and s + 1 (imaginary part; none when `pair` is false) of aij, rotated
// into FFT order, into `dst`; z-planes that are not transformed are zeroed, in `dst` and in `second`
// (the memory of slice s + 1, whose spectrum is written later).
void copy_in(const FArray<double, 6>& aij, const SliceLayout& g, long s, bool pair, cplx* dst, cplx* second) {
  auto row_of = [&](long slice, long iy, long iz) {
    const int a = static_cast<int>(slice % 3) + 1, b = static_cast<int>((slice / 3) % 3) + 1;
    return &aij(-g.gr.nx, iy, iz, a, b, slice / 9 + 1);  // the row starts at ix = -nx
  };
  const long nx = g.gr.nx;
#pragma omp parallel for schedule(static) if (g.team())
  for (long r = 0; r < g.l2 * g.l3; ++r) {
    const long q2 = r % g.l2, q3 = r / g.l2;
    cplx* out = dst + r * g.l1;
    if (q3 >= g.planes) {
      for (long q1 = 0; q1 < g.l1; ++q1) out[q1] = 0.0;
      if (pair)
        for (long q1 = 0; q1 < g.l1; ++q1) second[r * g.l1 + q1] = 0.0;
      continue;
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
}

// Splits the transform Z held in `zx` into the spectra X (left in `zx`) and Y (written to `y`).
void split_pair(const SliceLayout& g, cplx* zx, cplx* y) {
  const long rows = g.l2 * g.planes;
  // Row (p2, p3) meets row (-p2, -p3); each pair of rows is handled once, by its lower row.
#pragma omp parallel for schedule(static) if (g.team())
  for (long r = 0; r < rows; ++r) {
    const long p2 = r % g.l2, p3 = r / g.l2;
    const long rm = ((g.planes - p3) % g.planes) * g.l2 + (g.l2 - p2) % g.l2;
    if (rm < r) continue;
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
}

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

  // Slice s of aij_fft, s = (k-1) 9 + (b-1) 3 + (a-1), starts at data() + s * slice_len: every slice
  // has the alignment of the first, on which the plan is made.
  cplx* base = aij_fft.data();
  std::vector<int> dims = {static_cast<int>(g.l1), static_cast<int>(g.l2)};
  if (!one_layer) dims.push_back(static_cast<int>(g.l3));
  // FFTW threads pay off only on slices of some size.
  if (!g.team()) numeric::fft_set_threads(1);
  const numeric::FftPlan plan = numeric::FftPlan::c2c(dims, base, base, numeric::kForward);
  if (!g.team()) numeric::fft_set_threads(omp_get_max_threads());
  const long slices = 9L * g.gr.nmat;
  for (long s = 0; s < slices; s += 2) {
    const bool pair = s + 1 < slices;
    cplx* zx = base + s * g.slice_len;
    cplx* y = pair ? zx + g.slice_len : nullptr;
    copy_in(aij, g, s, pair, zx, y);
    plan.execute(zx, zx);
    if (pair) split_pair(g, zx, y);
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
