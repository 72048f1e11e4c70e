// The transform of the interaction tensor for the FFT field: aij_fft (1:2nx+2, 1:2ny+2, 1:2nz+2, 1:3,
// 1:3, 1:nmat) holds, for every (a, b, material) slice of aij, its unscaled forward discrete Fourier
// transform (kernel exp(-2 pi i p.q / L) along each axis) on the doubled grid. Along an axis of upper
// index N, the zero-based position q of the doubled grid holds the displacement q for q <= N+1 and
// q - (2N+2) above, that is 0, 1, .., N+1 followed by -N, .., -1; the array index is q + 1. The grid
// is taken from the bounds of aij; aij_fft must have the bounds that go with them.
#pragma once

#include <complex>

#include "base/farray.h"

namespace navek {

using cplx = std::complex<double>;

// Several layers: 3-D transforms of every slice.
void aijfft(const FArray<double, 6>& aij, FArray<cplx, 6>& aij_fft);
// One layer (nz = 0): 2-D transforms of the displacement-0 plane along z into the first z-plane of
// aij_fft; the second z-plane is zero.
void aijfft2d(const FArray<double, 6>& aij, FArray<cplx, 6>& aij_fft);
// The rule of every command that changes the tensor: aijfft when nz > 0, aijfft2d for one layer.
void transform_tensor(const FArray<double, 6>& aij, FArray<cplx, 6>& aij_fft);

}  // namespace navek
