// Tensor transform; see tensor_fft.h. Every slice of aij_fft is contiguous and already in the order
// of the doubled grid, so the slices are filled in place and transformed there by one batched FFTW
// plan, made once per call for all nine slices of every material.
#include "sample/tensor_fft.h"

#include <string>

#include "base/error.h"
#include "numeric/fft.h"
#include "sample/tensor.h"

namespace navek {
namespace {

void transform_slices(const FArray<double, 6>& aij, FArray<cplx, 6>& aij_fft, bool one_layer) {
  const TensorGrid gr = tensor_grid(aij);
  const long l1 = 2L * gr.nx + 2, l2 = 2L * gr.ny + 2, l3 = 2L * gr.nz + 2;
  if (!aij_fft.allocated() || aij_fft.lbound(0) != 1 || aij_fft.extent(0) != l1 || aij_fft.lbound(1) != 1 ||
      aij_fft.extent(1) != l2 || aij_fft.lbound(2) != 1 || aij_fft.extent(2) != l3 || aij_fft.extent(3) != 3 ||
      aij_fft.extent(4) != 3 || aij_fft.extent(5) != gr.nmat)
    fail("internal: the transform array does not match the tensor's grid");
  if (one_layer && gr.nz != 0) fail("internal: the one-layer transform of a grid of several layers");
  if (gr.nmat == 0) return;

  const long planes = one_layer ? 1 : l3;  // z-planes that are filled and transformed
  const long slices = 9L * gr.nmat;
  const long slice_len = l1 * l2 * l3;
  cplx* out = aij_fft.data();
  const double* in = aij.data();
  // Copy in: each row of aij along x (displacements -nx..nx+1) is rotated into FFT order (0..nx+1
  // first, then -nx..-1). A one-layer transform also zeroes the second z-plane.
  const long rows = slices * l3 * l2;
#pragma omp parallel for schedule(static)
  for (long r = 0; r < rows; ++r) {
    const long q2 = r % l2, q3 = (r / l2) % l3, s = r / (l2 * l3);
    cplx* dst = out + s * slice_len + (q3 * l2 + q2) * l1;
    if (q3 >= planes) {
      for (long q1 = 0; q1 < l1; ++q1) dst[q1] = 0.0;
      continue;
    }
    const long iy = q2 <= gr.ny + 1 ? q2 : q2 - l2;
    const long iz = q3 <= gr.nz + 1 ? q3 : q3 - l3;
    const int a = static_cast<int>(s % 3) + 1, b = static_cast<int>((s / 3) % 3) + 1;
    const long k = s / 9 + 1;
    const double* src = in + aij.linear({-gr.nx, iy, iz, a, b, k});  // the row starts at ix = -nx
    for (long q1 = 0; q1 <= gr.nx + 1; ++q1) dst[q1] = src[q1 + gr.nx];
    for (long q1 = gr.nx + 2; q1 < l1; ++q1) dst[q1] = src[q1 - gr.nx - 2];
  }
  std::vector<int> dims = {static_cast<int>(l1), static_cast<int>(l2)};
  if (!one_layer) dims.push_back(static_cast<int>(l3));
  numeric::FftPlan plan = numeric::FftPlan::c2c(dims, out, out, numeric::kForward, FFTW_ESTIMATE,
                                                static_cast<int>(slices), slice_len);
  plan.execute();
}

}  // namespace

void aijfft(const FArray<double, 6>& aij, FArray<cplx, 6>& aij_fft) { transform_slices(aij, aij_fft, false); }
void aijfft2d(const FArray<double, 6>& aij, FArray<cplx, 6>& aij_fft) { transform_slices(aij, aij_fft, true); }

void transform_tensor(const FArray<double, 6>& aij, FArray<cplx, 6>& aij_fft) {
  if (tensor_grid(aij).nz > 0)
    aijfft(aij, aij_fft);
  else
    aijfft2d(aij, aij_fft);
}

}  // namespace navek
