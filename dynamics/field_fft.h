// The FFT convolution field. The interaction field of a magnetization is the cyclic convolution, on the
// grid doubled along each axis, of the transformed tensor aij_fft with the spectra of each material's
// magnetization; a single layer (nz = 0) uses two-dimensional transforms and the first z-plane of
// aij_fft. The result equals the direct tensor sum on the magnetic cells (to rounding) and adds the
// stray field on the empty cells as well.
//
// A FieldWorkspace holds what one grid needs between evaluations: the FFTW plans (made once), the
// staging and spectrum buffers, and a copy of the tensor bound for the present command (the half
// spectrum of the real transforms, only the materials that own a cell). Evaluations allocate nothing.
// The transforms skip the rows and planes that the zero padding leaves empty: the magnetization fills
// only the first half of each axis and the field is needed only there.
//
// One evaluation is one parallel region with two barriers, in three phases whose units the threads take
// as they come for them, each with its own buffers and single-threaded plans: staging and the x
// transforms of a chunk of rows; then, one x frequency at a time, the column of that frequency (all y,
// and z, of every component) is copied into the thread's own small buffers, transformed along y (and
// z), multiplied by the tensor and transformed back, and its field copied back; then the backward x
// transforms of a chunk of rows, the addition to the field, the damping term and the caller's own pass
// (a Runge-Kutta stage) on those rows. A column stays in the cache from its first transform to its
// last, and the whole spectrum of the doubled grid is never stored.
//
// The tensor of a pair of cells depends on their displacement r with A(-r) = A(r) (the demagnetizing
// and exchange parts both are even under inversion), so its spectrum is real: when the tensor in real
// space has that symmetry, the workspace keeps the real parts only (six numbers per wave vector when its
// blocks are symmetric, else nine), which halves the product. The imaginary parts of aij_fft then come
// only from the displacement N+1 slots of the doubled grid, which no pair of cells has, and from
// rounding. The symmetry must be exact but for the rounding noise that the closed form and the dipole sum
// leave, with opposite signs at r and -r, in the entries that vanish by symmetry: an odd part there is
// accepted while it is no larger than that noise (a bound that grows with the cube of the displacement,
// see field_fft.cpp), since the real product drops it. Any other tensor, a loaded one with odd terms
// say, keeps the complex product.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <vector>

#include "base/farray.h"
#include "dynamics/field.h"
#include "numeric/fft.h"
#include "numeric/threads.h"

namespace navek {

struct FieldWorkspace {
  // Plans the transforms of the grid (0:nx, 0:ny, 0:nz) for teams of up to `threads` threads (the most
  // the run may have); the tensor is bound later.
  FieldWorkspace(std::int32_t nx, std::int32_t ny, std::int32_t nz, int threads = numeric::thread_ceiling());

  std::int32_t nx, ny, nz;
  bool three_d;                  // nz > 0
  int n1, n2, n3;                // cells along x, y, z
  int l1, l2, l3;                // doubled lengths (l3 = 1 for a single layer)
  int h1;                        // l1/2 + 1, the first axis of the real transform's half spectrum
  int xrow;                      // h1 rounded up to 64 bytes: the row stride of the x spectra
  std::size_t nxspec;            // x spectra per component: xrow x n2 x n3
  std::size_t ncolumn;           // points of one column of the spectrum (one x frequency): l2 x l3
  std::size_t nspec;             // half spectrum per component: h1 x ncolumn
  std::size_t xstride;           // component stride of the x spectra, a 64-byte multiple
  std::size_t gstride, cstride;  // component strides of a column: gathered (l2 x n3) and whole
  int batch = 1;                 // rows of one x transform (fixed by the grid, see field_fft.cpp)
  int chunk = 1;                 // rows staged and transformed along x by one unit: whole batches
  int chunks = 1;                // chunks per plane: n2 / chunk rounded up
  std::size_t rstride = 0;       // component stride of a chunk of real rows (chunk x l1)

  // Bound tensor: materials of the slots, components per point (6 or 9), scaled by 1/(l1 l2 l3), column
  // by column, interleaved as tensor[((p1 * ncolumn + q) * slots + s) * ncomp + c]; real numbers in
  // `tensor_re` when the spectrum is real (real_tensor), else complex numbers in `tensor`.
  std::vector<std::int32_t> slot_mat;
  int ncomp = 9;
  bool real_tensor = false;
  bool bound = false;
  numeric::FftwBuffer<double> tensor_re;
  numeric::FftwBuffer<numeric::cplx> tensor;

  // The x spectra of each slot (slot 0 also carries the field's x spectra on the way back).
  std::size_t capacity = 0;  // slots the buffers hold
  numeric::FftwBuffer<numeric::cplx> cx;

  // What each thread of an evaluation has of its own: its buffers and single-threaded plans. `rows`, a
  // chunk of real rows of each slot (zero padded along x), transformed along x into the x spectra and
  // back, a batch at a time (fx, bx for a whole batch, fx_rest, bx_rest for the rows left over at the end
  // of a plane);
  // `gather`, the rows y < n2 of the planes z < n3 of a column (the rest stays zero) and `column`, the
  // whole column, transformed along y and z. Plans are made on slot 0 and applied to the other slots at
  // an offset.
  struct PerThread {
    numeric::FftwBuffer<double> rows;
    numeric::FftwBuffer<numeric::cplx> gather, column;
    numeric::FftPlan fx, bx, fx_rest, bx_rest, fy, fz, bz, by;
  };
  // The most threads an evaluation runs on, each with its PerThread: an evaluation takes the present
  // OpenMP thread count (which follows the machine's load) up to this.
  int team = 1;
  int max_threads = 1;  // what the workspace was made for
  std::vector<PerThread> threads;

  // Sizes the buffers for `slots` materials and makes the plans (only when the capacity grows).
  void reserve(std::size_t slots);
  // Makes the buffers and plans of threads up to n (at most `team`).
  void add_threads(int n);
};

// Binds the tensor of the present command: the materials that own a cell and have ms != 0, their half
// spectra and the symmetry checks. `aij`, when given, is the tensor that aij_fft is the transform of: its
// symmetries (exact but for the noise described above) choose the real six- or nine-component product. Must
// be called again whenever aij_fft, the mask or ms may have changed (the commands bind once at their start).
void bind_fft_tensor(FieldWorkspace& ws, const FArray<std::complex<double>, 6>& aij_fft,
                     const FArray<double, 1>& ms, const FArray<std::int32_t, 3>& masque,
                     const FArray<double, 6>* aij = nullptr);

// h += the FFT convolution field of m through the bound workspace, then the damping and spin-current
// term. Allocates nothing.
void calcfieldsfft(FieldWorkspace& ws, const FArray<double, 4>& m, const FArray<double, 1>& ms,
                   const std::array<double, 3>& mp, double beta, FArray<double, 4>& h,
                   const FArray<std::int32_t, 3>& masque);

// `count` evaluations one after another in one parallel region, each adding the field of m to h: `before`
// runs on each row before the first evaluation stages it, after[e] as soon as evaluation e is complete
// on the row, and then, but for the last, the row is staged for evaluation e + 1 at once (after[e] sets
// its m and h). Two barriers per evaluation.
void calcfieldsfft_sequence(FieldWorkspace& ws, const FArray<double, 4>& m, const FArray<double, 1>& ms,
                            const std::array<double, 3>& mp, double beta, FArray<double, 4>& h,
                            const FArray<std::int32_t, 3>& masque, RowPass before, const RowPass* after,
                            int count);

// The same without a kept workspace: plans, binds and evaluates for this one call (the macro tensor).
void calcfieldsfft(const FArray<std::complex<double>, 6>& aij_fft, const FArray<double, 4>& m,
                   const FArray<double, 1>& ms, const std::array<double, 3>& mp, double beta,
                   FArray<double, 4>& h, const FArray<std::int32_t, 3>& masque);

}  // namespace navek
