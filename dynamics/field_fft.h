// The FFT convolution field. The interaction field of a magnetization is the cyclic convolution, on the
// grid doubled along each axis, of the transformed tensor aij_fft with the spectra of each material's
// magnetization; a single layer (nz = 0) uses two-dimensional transforms and the first z-plane of
// aij_fft. The result equals the direct tensor sum on the magnetic cells (to rounding) and adds the
// stray field on the empty cells as well.
//
// A FieldWorkspace holds what one grid needs between evaluations: the FFTW plans (made once), the
// spectra and staging buffers, and a copy of the tensor bound for the present command (the half
// spectrum of the real transforms, six components when aij_fft is exactly symmetric, only the materials
// that own a cell). Evaluations allocate nothing. The transforms skip the rows and planes that the
// zero padding leaves empty: the magnetization fills only the first half of each axis and the field is
// needed only there.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <vector>

#include "base/farray.h"
#include "numeric/fft.h"

namespace navek {

struct FieldWorkspace {
  // Plans the transforms of the grid (0:nx, 0:ny, 0:nz); the tensor is bound later.
  FieldWorkspace(std::int32_t nx, std::int32_t ny, std::int32_t nz);

  std::int32_t nx, ny, nz;
  bool three_d;         // nz > 0
  int n1, n2, n3;       // cells along x, y, z
  int l1, l2, l3;       // doubled lengths (l3 = 1 for a single layer)
  int h1;               // l1/2 + 1, the first axis of the real transform's half spectrum
  std::size_t nrow;     // real staging grid per component: l1 x n2 x n3 (padded along x only)
  std::size_t nspec;    // half spectrum per component: h1 x l2 x l3
  std::size_t nspec_y;  // after the x stage: h1 x l2 x n3
  std::size_t rstride, sstride, ystride;  // component strides in the buffers, 64-byte multiples

  // Bound tensor: materials of the slots, components per point (6 or 9), scaled by 1/(l1 l2 l3),
  // interleaved as tensor[(p * slots + s) * ncomp + q].
  std::vector<std::int32_t> slot_mat;
  int ncomp = 9;
  bool bound = false;
  numeric::FftwBuffer<numeric::cplx> tensor;

  // Buffers: real staging of each slot's three components (padding stays zero), the x-stage output,
  // the y-stage output (3-D only), the spectra of each slot (slot 0 also carries the field spectrum)
  // and the real field.
  std::size_t capacity = 0;  // slots the buffers hold
  numeric::FftwBuffer<double> rin, rout;
  numeric::FftwBuffer<numeric::cplx> cx, cy, spectra;
  numeric::FftPlan fx, fy, fz, bz, by, bx;

  // Sizes the buffers for `slots` materials and makes the plans (only when the capacity grows).
  void reserve(std::size_t slots);
};

// Binds the tensor of the present command: the materials that own a cell and have ms != 0, their half
// spectra and the symmetry check. Must be called again whenever aij_fft, the mask or ms may have
// changed (the commands bind once at their start).
void bind_fft_tensor(FieldWorkspace& ws, const FArray<std::complex<double>, 6>& aij_fft,
                     const FArray<double, 1>& ms, const FArray<std::int32_t, 3>& masque);

// h += the FFT convolution field of m through the bound workspace, then the damping and spin-current
// term. Allocates nothing.
void calcfieldsfft(FieldWorkspace& ws, const FArray<double, 4>& m, const FArray<double, 1>& ms,
                   const std::array<double, 3>& mp, double beta, FArray<double, 4>& h,
                   const FArray<std::int32_t, 3>& masque);

// The same without a kept workspace: plans, binds and evaluates for this one call (the macro tensor).
void calcfieldsfft(const FArray<std::complex<double>, 6>& aij_fft, const FArray<double, 4>& m,
                   const FArray<double, 1>& ms, const std::array<double, 3>& mp, double beta,
                   FArray<double, 4>& h, const FArray<std::int32_t, 3>& masque);

}  // namespace navek
