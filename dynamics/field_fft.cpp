// FFT convolution field; see field_fft.h.
//
// The transforms are done axis by axis so that the zero padding costs nothing: forward, the real
// transform along x runs only over the rows that hold cells (y < n2, z < n3), the transform along y of a
// column only over its planes z < n3, and the one along z over the whole column; backward the same in
// reverse order, since the field is read back only on the cells. The gathered columns are written only
// where the magnetization can be non-zero, so their padding stays zero from one column to the next.
// Every plan is single-threaded and serves one thread; FFTW_ESTIMATE keeps the plans, and so the
// rounding of the field, the same from one run to the next.
#include "dynamics/field_fft.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "base/error.h"
#include "dynamics/field.h"
#include "state/run_state.h"

namespace navek {
namespace {

using numeric::cplx;
using numeric::FftDim;
using numeric::FftPlan;

// Component strides are rounded up to 64 bytes, so that every slot and component starts with the
// alignment the plans were made for.
std::size_t round_up(std::size_t n, std::size_t q) {
  return (n + q - 1) / q * q;
}

// Below this many points of the half spectrum the loops and transforms run on one thread.
constexpr std::size_t kParallelPoints = 16384;

// Bytes of the chunk of real rows that a thread stages and transforms at a time.
constexpr std::size_t kChunkBytes = 96 * 1024;
// Chunks of rows per thread at least, so that the threads that run take the work of one that waits for
// the processor.
constexpr std::size_t kUnitsPerThread = 4;
// Rows of one x transform. The chunks follow the thread count, the batches do not: how FFTW rounds a
// row may depend on how many rows one execution transforms (its vector code takes rows in pairs), so
// every row is transformed in the same batch whichever chunk, and thread, it falls in. Four rows start
// 64 bytes apart in the chunk (a row holds an even number of doubles), the alignment of the plans.
constexpr int kBatchRows = 4;

}  // namespace

FieldWorkspace::FieldWorkspace(std::int32_t nx_, std::int32_t ny_, std::int32_t nz_, int threads_)
    : nx(nx_), ny(ny_), nz(nz_), three_d(nz_ > 0), max_threads(std::max(1, threads_)) {
  n1 = nx + 1;
  n2 = ny + 1;
  n3 = nz + 1;
  l1 = 2 * n1;
  l2 = 2 * n2;
  l3 = three_d ? 2 * n3 : 1;
  h1 = l1 / 2 + 1;
  xrow = static_cast<int>(round_up(static_cast<std::size_t>(h1), 4));
  nxspec = static_cast<std::size_t>(xrow) * n2 * n3;
  ncolumn = static_cast<std::size_t>(l2) * l3;
  nspec = static_cast<std::size_t>(h1) * ncolumn;
  xstride = round_up(nxspec, 4);
  gstride = round_up(static_cast<std::size_t>(l2) * n3, 4);
  cstride = round_up(ncolumn, 4);
  reserve(1);
}

void FieldWorkspace::reserve(std::size_t slots) {
  if (slots < 1) slots = 1;
  if (slots <= capacity) return;
  // Plans refer to the buffers: drop them before the buffers go.
  threads.clear();
  cx = numeric::FftwBuffer<cplx>(3 * slots * xstride);
  capacity = slots;

  // Small grids are transformed faster by one thread than by waking a team; no thread gets less than a
  // row and a frequency.
  team = nspec < kParallelPoints ? 1 : std::max(1, std::min({max_threads, n2, h1}));
  // A chunk of rows of all slots fills about kChunkBytes, so that it stays in the cache from its staging
  // to its transform, and there are a few chunks per thread at least: per thread of the present count,
  // which on a busy machine may be less than the team (one thread transforms whole chunks better).
  const std::size_t row_bytes = 3 * slots * static_cast<std::size_t>(l1) * sizeof(double);
  const int present = std::clamp(omp_get_max_threads(), 1, team);
  batch = std::min(n2, kBatchRows);
  auto chunk_for = [&](int threads) {
    const std::size_t per_thread =
        static_cast<std::size_t>(n2) * n3 / (kUnitsPerThread * static_cast<std::size_t>(threads));
    const int c = static_cast<int>(std::clamp<std::size_t>(std::min(kChunkBytes / row_bytes, per_thread), 1,
                                                           static_cast<std::size_t>(n2)));
    return std::max(batch, c / batch * batch);
  };
  chunk = chunk_for(present);
  chunks = (n2 + chunk - 1) / chunk;
  // The component stride of the chunk's rows is that of the largest chunk (one thread's), whatever the
  // chunk: the x plans, which loop over the components, then have the same strides on every count.
  rstride = round_up(static_cast<std::size_t>(chunk_for(1)) * l1, 8);
  // The threads' buffers and plans are made for the threads present now, and for more when an
  // evaluation has them (making plans for threads that never run costs time on a busy machine).
  add_threads(present);
}

void FieldWorkspace::add_threads(int n) {
  n = std::min(n, team);
  if (static_cast<int>(threads.size()) >= n) return;
  const std::size_t slots = capacity;
  const std::ptrdiff_t rs = static_cast<std::ptrdiff_t>(rstride), xs = static_cast<std::ptrdiff_t>(xstride),
                       gs = static_cast<std::ptrdiff_t>(gstride), cs = static_cast<std::ptrdiff_t>(cstride);
  const numeric::SingleThreadPlans one;  // each plan serves one thread
  // Plans refer to the buffers, whose storage stays where it is when the vector moves its elements.
  threads.reserve(static_cast<std::size_t>(team));
  while (static_cast<int>(threads.size()) < n) {
    PerThread& sh = threads.emplace_back();
    sh.rows = numeric::FftwBuffer<double>(3 * slots * rstride);
    sh.gather = numeric::FftwBuffer<cplx>(3 * slots * gstride);
    sh.column = numeric::FftwBuffer<cplx>(3 * slots * cstride);
    double* r = sh.rows.data();
    cplx *x = cx.data(), *g = sh.gather.data(), *c = sh.column.data();
    // x: a batch of real rows into the half spectrum along x (rows of the x spectra are xrow apart, a
    // multiple of 64 bytes, so that every row has the alignment of the plan), and back; the rows left
    // over at the end of a plane by plans of their own.
    const int rest = n2 % batch;
    for (int nr : {batch, rest}) {
      if (nr == 0) continue;
      FftPlan f = FftPlan::guru_r2c({{l1, 1, 1}}, {{nr, l1, xrow}, {3, rs, xs}}, r, x);
      FftPlan b = FftPlan::guru_c2r({{l1, 1, 1}}, {{nr, xrow, l1}, {3, xs, rs}}, x, r);
      (nr == batch ? sh.fx : sh.fx_rest) = std::move(f);
      (nr == batch ? sh.bx : sh.bx_rest) = std::move(b);
    }
    // A column: y over the planes z < n3 out of the gathered rows, z over the whole column, in place;
    // back along z, then y over the planes z < n3.
    sh.fy = FftPlan::guru_c2c({{l2, 1, 1}}, {{n3, l2, l2}, {3, gs, cs}}, g, c, numeric::kForward);
    sh.by = FftPlan::guru_c2c({{l2, 1, 1}}, {{n3, l2, l2}, {3, cs, cs}}, c, c, numeric::kBackward);
    if (three_d) {
      sh.fz = FftPlan::guru_c2c({{l3, l2, l2}}, {{l2, 1, 1}, {3, cs, cs}}, c, c, numeric::kForward);
      sh.bz = FftPlan::guru_c2c({{l3, l2, l2}}, {{l2, 1, 1}, {3, cs, cs}}, c, c, numeric::kBackward);
    }
  }
}

namespace {

// Whether every block of aij is exactly symmetric (a <-> b) and whether aij is even under inversion of
// the displacement, over the displacements that pairs of cells have (-n..n along each axis; the plane
// z = 0 alone for one layer), for the given materials. Evenness is exact but for the entries that the
// symmetry of two equal cells makes zero: an entry (a, b) off the diagonal is odd along a and along b,
// so it vanishes where the displacement along either is zero, and there the closed form and the dipole
// sum leave rounding noise, mirrored with opposite signs at r and -r. The real product drops such an odd
// pair (it keeps the even part, the exact zero), so it is accepted only while it is as small as that
// noise; a larger odd part is part of the interaction and takes the complex product.
struct TensorSymmetry {
  bool blocks = true;
  bool inversion = true;
};

// How large an odd pair at displacement r may be and still be taken for rounding noise: kOddNoise |r|^3
// times the largest entry of the material's tensor (r in cells). The closed form's entries are sixth
// differences of kernel values that grow like the cube of the distance, and so does their rounding.
// Measured with A = 0 (the largest entry at its smallest) on one-layer films up to 800 x 800 cells, strips
// of 2000 x 1 and 2000 x 50 cells and boxes up to 128 x 128 x 16, the noise stays below c eps |r|^3 of the
// largest entry with c = 1.2 for cubes and permalloy cells of 5 x 5 x 3 nm (1.6e-7 of it on the film of
// 800 x 800 cells, 1.4e-6 on the strips), 4 for flat cells of 10 x 10 x 1, 15 for 20 x 20 x 1 and 37 for
// cells ten times longer than wide (240 for twenty times: those keep a margin of 4 only); the dipole sum
// leaves 0.7 eps or less. 1000 eps is 25 times above these and still far below a coupling that is not
// noise: 2e-13 of the largest entry at a neighbour, 2e-7 at 100 cells. A tensor it turns away still gets
// the right field, by the complex product.
constexpr double kOddNoise = 1000 * std::numeric_limits<double>::epsilon();

TensorSymmetry tensor_symmetry(const FArray<double, 6>& aij, const std::vector<std::int32_t>& mats, int nx,
                               int ny, int nz) {
  TensorSymmetry r;
  const long zlo = nz > 0 ? -nz : 0;
  for (std::int32_t mat : mats) {
    bool blocks = true, inversion = true;
    // The largest entry, and the largest odd pair in units of |r|^3, are compared once all are seen.
    double largest = 0.0, odd = 0.0;
#pragma omp parallel for schedule(static) reduction(&& : blocks, inversion) reduction(max : largest, odd) \
    if (2L * nx * ny > 16384)
    for (long ix = -nx; ix <= nx; ++ix)
      for (long iy = -ny; iy <= ny; ++iy)
        for (long iz = zlo; iz <= nz; ++iz) {
          const long d[3] = {ix, iy, iz};
          const double r2 = static_cast<double>(ix * ix + iy * iy + iz * iz);
          for (int a = 1; a <= 3; ++a)
            for (int b = 1; b <= 3; ++b) {
              const double v = aij(ix, iy, iz, a, b, mat);
              const double w = aij(-ix, -iy, nz > 0 ? -iz : 0, a, b, mat);
              blocks = blocks && v == aij(ix, iy, iz, b, a, mat);
              largest = std::max(largest, std::fabs(v));
              if (v == w) continue;
              const bool vanishes = a != b && (d[a - 1] == 0 || d[b - 1] == 0);
              // v != w leaves r = 0 out: there v and w are one entry.
              if (vanishes && v == -w)
                odd = std::max(odd, std::fabs(v) / (r2 * std::sqrt(r2)));
              else
                inversion = false;
            }
        }
    r.blocks = r.blocks && blocks;
    r.inversion = r.inversion && inversion && odd <= kOddNoise * largest;
  }
  return r;
}

}  // namespace

void bind_fft_tensor(FieldWorkspace& ws, const FArray<std::complex<double>, 6>& aij_fft,
                     const FArray<double, 1>& ms, const FArray<std::int32_t, 3>& masque,
                     const FArray<double, 6>* aij) {
  if (masque.extent(0) != ws.n1 || masque.extent(1) != ws.n2 || masque.extent(2) != ws.n3)
    fail("the FFT field workspace was made for another grid");
  ws.bound = false;
  ws.slot_mat = field_materials(masque, ms);
  const std::size_t ns = ws.slot_mat.size();
  if (ns == 0) {
    ws.bound = true;
    return;
  }
  const long e1 = aij_fft.extent(0), e2 = aij_fft.extent(1), e3 = aij_fft.extent(2);
  if (e1 != ws.l1 || e2 != ws.l2 || e3 != 2 * ws.n3 || aij_fft.extent(3) != 3 || aij_fft.extent(4) != 3)
    fail("the transformed tensor (" + std::to_string(e1) + " x " + std::to_string(e2) + " x " +
         std::to_string(e3) + ") does not fit the grid of the mask");
  for (std::int32_t mat : ws.slot_mat)
    if (mat > aij_fft.ubound(5))
      fail("the transformed tensor has no slice for material " + std::to_string(mat));
  ws.reserve(ns);

  const cplx* src = aij_fft.data();
  const std::ptrdiff_t plane = e1 * e2 * e3;  // one (a, b, material) slice
  const long l2 = ws.l2, l3 = ws.l3;
  const long npts = static_cast<long>(ws.nspec);
  auto slice = [&](int a, int b, std::int32_t mat) {
    return src + ((a - 1) + 3 * ((b - 1) + 3 * static_cast<std::ptrdiff_t>(mat - 1))) * plane;
  };
  const long ncolumn = static_cast<long>(ws.ncolumn);
  auto full_index = [&](long p) {  // point p1 * ncolumn + q of the bound tensor -> in a slice of aij_fft
    const long p1 = p / ncolumn, q = p % ncolumn, p2 = q % l2, p3 = q / l2;
    return p1 + e1 * (p2 + e2 * p3);
  };

  // The symmetries of the tensor in real space, when it is at hand and fits the grid.
  TensorSymmetry sym{false, false};
  if (aij && aij->allocated() && aij->lbound(0) == -ws.nx && aij->ubound(0) == ws.nx + 1 &&
      aij->lbound(1) == -ws.ny && aij->ubound(1) == ws.ny + 1 && aij->lbound(2) == -ws.nz &&
      aij->ubound(2) == ws.nz + 1 && aij->ubound(5) >= aij_fft.ubound(5))
    sym = tensor_symmetry(*aij, ws.slot_mat, ws.nx, ws.ny, ws.nz);
  // Six components suffice when every block is exactly symmetric: in real space, or else in the
  // spectrum on the points used.
  bool symmetric = sym.blocks;
  if (!symmetric) {
    symmetric = true;
    for (std::int32_t mat : ws.slot_mat) {
      const cplx *s12 = slice(1, 2, mat), *s21 = slice(2, 1, mat), *s13 = slice(1, 3, mat),
                 *s31 = slice(3, 1, mat), *s23 = slice(2, 3, mat), *s32 = slice(3, 2, mat);
      bool same = true;
#pragma omp parallel for schedule(static) reduction(&& : same) if (npts > long(kParallelPoints))
      for (long p = 0; p < npts; ++p) {
        const long q = full_index(p);
        same = same && s12[q] == s21[q] && s13[q] == s31[q] && s23[q] == s32[q];
      }
      symmetric = symmetric && same;
    }
  }
  ws.ncomp = symmetric ? 6 : 9;
  ws.real_tensor = sym.inversion;
  static const int kUpper[6][2] = {{1, 1}, {1, 2}, {1, 3}, {2, 2}, {2, 3}, {3, 3}};
  std::vector<const cplx*> comp;  // source slice of each (slot, component)
  for (std::int32_t mat : ws.slot_mat)
    for (int q = 0; q < ws.ncomp; ++q)
      comp.push_back(symmetric ? slice(kUpper[q][0], kUpper[q][1], mat) : slice(q / 3 + 1, q % 3 + 1, mat));

  const std::size_t per_point = ns * static_cast<std::size_t>(ws.ncomp);
  const double scale = 1.0 / (static_cast<double>(ws.l1) * l2 * l3);
  if (ws.real_tensor) {
    if (ws.tensor_re.size() < ws.nspec * per_point)
      ws.tensor_re = numeric::FftwBuffer<double>(ws.nspec * per_point);
    double* dst = ws.tensor_re.data();
#pragma omp parallel for schedule(static) if (npts > long(kParallelPoints))
    for (long p = 0; p < npts; ++p) {
      const long q = full_index(p);
      for (std::size_t c = 0; c < per_point; ++c) dst[p * per_point + c] = comp[c][q].real() * scale;
    }
  } else {
    if (ws.tensor.size() < ws.nspec * per_point) ws.tensor = numeric::FftwBuffer<cplx>(ws.nspec * per_point);
    cplx* dst = ws.tensor.data();
#pragma omp parallel for schedule(static) if (npts > long(kParallelPoints))
    for (long p = 0; p < npts; ++p) {
      const long q = full_index(p);
      for (std::size_t c = 0; c < per_point; ++c) dst[p * per_point + c] = comp[c][q] * scale;
    }
  }
  ws.bound = true;
}

namespace {

// Index of the block entry (c, b) among the components of a point: the upper triangle (xx, xy, xz, yy,
// yz, zz) when there are six, else the nine entries row by row.
template <int kComp>
constexpr int entry(int c, int b) {
  constexpr int kSym[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
  return kComp == 6 ? kSym[c][b] : 3 * c + b;
}

// Field component c of one point: adds T(c, :) M to (hr, hi), T real (kReal) or complex, written out so
// that the components stay in registers.
template <bool kReal, int kComp, int c>
inline void row_product(const double* a, const double mr[3], const double mi[3], double& hr, double& hi) {
  constexpr int q0 = entry<kComp>(c, 0), q1 = entry<kComp>(c, 1), q2 = entry<kComp>(c, 2);
  if constexpr (kReal) {
    hr += a[q0] * mr[0];
    hi += a[q0] * mi[0];
    hr += a[q1] * mr[1];
    hi += a[q1] * mi[1];
    hr += a[q2] * mr[2];
    hi += a[q2] * mi[2];
  } else {
    hr += a[2 * q0] * mr[0] - a[2 * q0 + 1] * mi[0];
    hi += a[2 * q0] * mi[0] + a[2 * q0 + 1] * mr[0];
    hr += a[2 * q1] * mr[1] - a[2 * q1 + 1] * mi[1];
    hi += a[2 * q1] * mi[1] + a[2 * q1 + 1] * mr[1];
    hr += a[2 * q2] * mr[2] - a[2 * q2 + 1] * mi[2];
    hi += a[2 * q2] * mi[2] + a[2 * q2 + 1] * mr[2];
  }
}

// HF(c) = sum over the slots and b of T(c, b) MF(b) on the points of the column of x frequency p1,
// written over the column of slot 0 once all slots of the point are read. col: the column as doubles,
// cs: its component stride in doubles.
template <bool kReal, int kComp>
void column_product(const FieldWorkspace& ws, long p1, double* col, long cs) {
  const long ns = static_cast<long>(ws.slot_mat.size());
  const long nq = static_cast<long>(ws.ncolumn);
  constexpr long kPer = (kReal ? 1 : 2) * kComp;  // doubles per point and slot
  const double* t =
      (kReal ? ws.tensor_re.data() : reinterpret_cast<const double*>(ws.tensor.data())) + p1 * nq * ns * kPer;
  for (long q = 0; q < nq; ++q) {
    double hr0 = 0, hi0 = 0, hr1 = 0, hi1 = 0, hr2 = 0, hi2 = 0;
    for (long s = 0; s < ns; ++s) {
      const double* f = col + 3 * s * cs + 2 * q;
      const double mr[3] = {f[0], f[cs], f[2 * cs]};
      const double mi[3] = {f[1], f[cs + 1], f[2 * cs + 1]};
      const double* a = t + (q * ns + s) * kPer;
      row_product<kReal, kComp, 0>(a, mr, mi, hr0, hi0);
      row_product<kReal, kComp, 1>(a, mr, mi, hr1, hi1);
      row_product<kReal, kComp, 2>(a, mr, mi, hr2, hi2);
    }
    double* out = col + 2 * q;
    out[0] = hr0;
    out[1] = hi0;
    out[cs] = hr1;
    out[cs + 1] = hi1;
    out[2 * cs] = hr2;
    out[2 * cs + 1] = hi2;
  }
}

}  // namespace

void calcfieldsfft_sequence(FieldWorkspace& ws, const FArray<double, 4>& m, const FArray<double, 1>& ms,
                            const std::array<double, 3>& mp, double beta, FArray<double, 4>& h,
                            const FArray<std::int32_t, 3>& masque, RowPass before, const RowPass* after,
                            int count) {
  if (!ws.bound) fail("internal: the FFT field workspace has no tensor bound");
  const int n1 = ws.n1, n2 = ws.n2, n3 = ws.n3, l1 = ws.l1, l2 = ws.l2, xrow = ws.xrow;
  const long ncell = static_cast<long>(n1) * n2 * n3;
  const double* md = m.data();
  double* hd = h.data();
  const std::int32_t* mk = masque.data();
  const std::size_t ns = ws.slot_mat.size();

  if (ns == 0) {
    // No material carries a magnetization: the convolution adds zeros everywhere.
    if (before) run_row_pass(masque, before);
    for (int e = 0; e < count; ++e) {
#pragma omp parallel for schedule(static) if (ncell > 4096)
      for (long p = 0; p < 3 * ncell; ++p) hd[p] += 0.0;
      add_damping_term(m, ms, mp, beta, masque, h);
      if (after[e]) run_row_pass(masque, after[e]);
    }
    return;
  }

  cplx* cx = ws.cx.data();
  const std::size_t rstride = ws.rstride, xstride = ws.xstride, gstride = ws.gstride, cstride = ws.cstride;
  const long cs = 2 * static_cast<long>(cstride);          // column component stride in doubles
  const long hidden = static_cast<long>(ws.l3 - n3) * l2;  // points of the planes z >= n3 of a column
  // The threads of this evaluation: the present count, which the run fits to the machine's load.
  const int team = std::min(ws.team, omp_get_max_threads());
  ws.add_threads(team);
  auto product_of = [&](long p1, double* col) {
    if (ws.real_tensor) {
      if (ws.ncomp == 6)
        column_product<true, 6>(ws, p1, col, cs);
      else
        column_product<true, 9>(ws, p1, col, cs);
    } else if (ws.ncomp == 6) {
      column_product<false, 6>(ws, p1, col, cs);
    } else {
      column_product<false, 9>(ws, p1, col, cs);
    }
  };

  // The work is handed out in units as the threads come for it (chunks of rows, then columns, then
  // chunks of rows), so that on a machine shared with other jobs the threads that have a processor take
  // the work of one that waits for it. Each thread uses its own buffers and plans; every unit is
  // transformed by plans of the same shape, whichever thread takes it.
  const int chunk = ws.chunk, chunks = ws.chunks, batch = ws.batch;
  const long row_units = static_cast<long>(n3) * chunks;
#pragma omp parallel num_threads(team) if (team > 1)
  {
    FieldWorkspace::PerThread& sh = ws.threads[static_cast<std::size_t>(omp_get_thread_num())];
    double* rows = sh.rows.data();
    cplx* g = sh.gather.data();
    cplx* col = sh.column.data();

    // Stage each material's magnetization into the chunk of real rows of unit u (other cells of the row
    // and the padding are zero) and transform them along x.
    auto forward_rows = [&](long u) {
      const int k = static_cast<int>(u / chunks), j0 = static_cast<int>(u % chunks) * chunk;
      const int nr = std::min(chunk, n2 - j0);
      for (int jr = 0; jr < nr; ++jr) {
        const long cbase = (j0 + jr + static_cast<long>(n2) * k) * n1;  // cell (0, j, k)
        for (std::size_t s = 0; s < ns; ++s) {
          const std::int32_t mat = ws.slot_mat[s];
          for (int b = 0; b < 3; ++b) {
            double* r = rows + (3 * s + b) * rstride + static_cast<long>(jr) * l1;
            const double* mc = md + b * ncell + cbase;
            for (int i = 0; i < n1; ++i) r[i] = mk[cbase + i] == mat ? mc[i] : 0.0;
            std::fill(r + n1, r + l1, 0.0);  // the way back leaves the field there
          }
        }
      }
      for (int jb = 0; jb < nr; jb += batch) {
        const FftPlan& fx = jb + batch <= nr ? sh.fx : sh.fx_rest;
        for (std::size_t s = 0; s < ns; ++s)
          fx.execute(rows + 3 * s * rstride + static_cast<long>(jb) * l1,
                     cx + 3 * s * xstride + (j0 + jb + static_cast<long>(n2) * k) * xrow);
      }
    };

    // Rows of the first evaluation: the caller's pass, then forward.
#pragma omp for schedule(dynamic, 1)
    for (long u = 0; u < row_units; ++u) {
      if (before) {
        const int k = static_cast<int>(u / chunks), j0 = static_cast<int>(u % chunks) * chunk;
        for (int j = j0; j < std::min(n2, j0 + chunk); ++j) {
          const long w = j + static_cast<long>(n2) * k;
          before(w, w * n1, (w + 1) * n1);
        }
      }
      forward_rows(u);
    }
    for (int e = 0; e < count; ++e) {
      // Columns: gather the x frequency p1 of every row, along y (and z), the product, back, and its
      // field spectrum into slot 0 of the x spectra. Four neighbouring frequencies share the cache lines
      // of the x spectra: they go to one thread together.
#pragma omp for schedule(dynamic, 4)
      for (long p1 = 0; p1 < ws.h1; ++p1) {
        for (std::size_t s = 0; s < ns; ++s) {
          for (int c = 0; c < 3; ++c) {
            const cplx* src = cx + (3 * s + c) * xstride + p1;
            cplx* dst = g + (3 * s + c) * gstride;
            for (long k = 0; k < n3; ++k)
              for (long j = 0; j < n2; ++j) dst[j + k * l2] = src[(j + k * n2) * xrow];
          }
          sh.fy.execute(g + 3 * s * gstride, col + 3 * s * cstride);
          if (ws.three_d) {
            for (int c = 0; c < 3; ++c)
              std::fill_n(col + (3 * s + c) * cstride + static_cast<long>(n3) * l2, hidden, cplx{});
            sh.fz.execute(col + 3 * s * cstride, col + 3 * s * cstride);
          }
        }
        product_of(p1, reinterpret_cast<double*>(col));
        if (ws.three_d) sh.bz.execute(col, col);
        sh.by.execute(col, col);
        for (int c = 0; c < 3; ++c) {
          const cplx* src = col + c * cstride;
          cplx* dst = cx + c * xstride + p1;
          for (long k = 0; k < n3; ++k)
            for (long j = 0; j < n2; ++j) dst[(j + k * n2) * xrow] = src[j + k * l2];
        }
      }
      // Rows: back along x, then add the field on every cell, the damping and spin-current term on the
      // magnetic ones, and the caller's pass; then, but after the last evaluation, the same rows forward
      // for the next one (their x spectra are read: the unit owns them).
      const RowPass done = after[e];
      const bool next = e + 1 < count;
#pragma omp for schedule(dynamic, 1)
      for (long u = 0; u < row_units; ++u) {
        const int k = static_cast<int>(u / chunks), j0 = static_cast<int>(u % chunks) * chunk;
        const int nr = std::min(chunk, n2 - j0);
        for (int jb = 0; jb < nr; jb += batch)
          (jb + batch <= nr ? sh.bx : sh.bx_rest)
              .execute(cx + (j0 + jb + static_cast<long>(n2) * k) * xrow, rows + static_cast<long>(jb) * l1);
        for (int jr = 0; jr < nr; ++jr) {
          const long cbase = (j0 + jr + static_cast<long>(n2) * k) * n1;
          for (int c = 0; c < 3; ++c) {
            double* hc = hd + c * ncell + cbase;
            const double* r = rows + c * rstride + static_cast<long>(jr) * l1;
            for (int i = 0; i < n1; ++i) hc[i] += r[i];
          }
          for (int i = 0; i < n1; ++i) {
            const std::int32_t mat = mk[cbase + i];
            if (mat == 0) continue;
            const double msm = ms(mat);
            if (msm != 0.0) damping_term_cell(md + cbase + i, hd + cbase + i, ncell, msm, mp, beta);
          }
          if (done) done(cbase / n1, cbase, cbase + n1);
        }
        if (next) forward_rows(u);
      }
    }
  }
}

void calcfieldsfft(FieldWorkspace& ws, const FArray<double, 4>& m, const FArray<double, 1>& ms,
                   const std::array<double, 3>& mp, double beta, FArray<double, 4>& h,
                   const FArray<std::int32_t, 3>& masque) {
  const RowPass none;
  calcfieldsfft_sequence(ws, m, ms, mp, beta, h, masque, none, &none, 1);
}

void calcfieldsfft(const FArray<std::complex<double>, 6>& aij_fft, const FArray<double, 4>& m,
                   const FArray<double, 1>& ms, const std::array<double, 3>& mp, double beta,
                   FArray<double, 4>& h, const FArray<std::int32_t, 3>& masque) {
  FieldWorkspace ws(static_cast<std::int32_t>(masque.ubound(0)), static_cast<std::int32_t>(masque.ubound(1)),
                    static_cast<std::int32_t>(masque.ubound(2)));
  bind_fft_tensor(ws, aij_fft, ms, masque);
  calcfieldsfft(ws, m, ms, mp, beta, h, masque);
}

}  // namespace navek

namespace navek {

// The run state keeps the workspace behind a pointer to an incomplete type; it is deleted here.
void FieldWorkspaceDeleter::operator()(FieldWorkspace* w) const {
  delete w;
}

}  // namespace navek
