// Cartesian modes and drive coupling; see cartesian.h.
#include "analysis/cartesian.h"

#include <cmath>
#include <string>
#include <vector>

#include "base/error.h"
#include "eigen/frame.h"

namespace navek {
namespace {

using cplx = std::complex<double>;

// One non-empty cell in the order of the cell sums (i slowest, k fastest): its position and the frame
// of its magnetization. The frames depend on the magnetization only, so calc_c builds them once for all
// modes instead of once per mode.
struct CellFrame {
  // Position of the cell in the mode set, taken from num; check_cell_positions has already held it
  // to 1..nmag.
  std::int32_t n;
  Frame f;
  long i, j, k;
};

// Cells are listed with i slowest and k fastest; to_cart and calc_c add over them in this order,
// which fixes the rounding of every sum.
std::vector<CellFrame> cell_frames(const FArray<double, 4>& m, const FArray<std::int32_t, 3>& masque,
                                   const FArray<std::int32_t, 3>& num, std::int32_t nmag) {
  // Runs before any frame is built, so a numbering of another mask stops here rather than indexing
  // outside the mode tables.
  check_cell_positions(CellNumbering{masque, num, nmag});
  std::vector<CellFrame> cells;
  for (long i = masque.lbound(0); i <= masque.ubound(0); ++i)
    for (long j = masque.lbound(1); j <= masque.ubound(1); ++j)
      for (long k = masque.lbound(2); k <= masque.ubound(2); ++k)
        if (masque(i, j, k) != 0)
          cells.push_back({num(i, j, k), calcmatr(m(i, j, k, 1), m(i, j, k, 2), m(i, j, k, 3)), i, j, k});
  return cells;
}

// Sums each cell's rotated vector into its position, then divides by the number of cells there.
// Example: two cells of position 3 giving (1,0,0) and (0,1,0) yield (0.5,0.5,0) for position 3.
FArray<cplx, 2> to_cart(const std::vector<CellFrame>& cells, const FArray<cplx, 2>& zloc, std::int32_t nmag) {
  FArray<cplx, 2> zcart(Range{1, nmag}, Range{1, 3});
  // One slot more than nmag so that the 1-based position indexes it directly; slot 0 stays unused.
  std::vector<std::int32_t> cnt(static_cast<std::size_t>(nmag > 0 ? nmag : 0) + 1, 0);
  for (const CellFrame& cf : cells) {
    const std::int32_t n = cf.n;
    ++cnt[static_cast<std::size_t>(n)];
    for (int c = 1; c <= 3; ++c)
      zcart(n, c) = zcart(n, c) + cf.f(c, 1) * zloc(n, 1) + cf.f(c, 2) * zloc(n, 2);
  }
  // Each position is independent; the division runs on the team only where it pays.
#pragma omp parallel for schedule(static) if (nmag >= 132)
  for (std::int32_t n = 1; n <= nmag; ++n) {
    // A position with no cell keeps its sum and skips a division by zero.
    const std::int32_t cn = cnt[static_cast<std::size_t>(n)];
    if (cn > 0)
      for (int c = 1; c <= 3; ++c) zcart(n, c) = zcart(n, c) / static_cast<double>(cn);
  }
  return zcart;
}

}  // namespace

void check_cell_positions(const CellNumbering& cells) {
  const FArray<std::int32_t, 3>& masque = cells.masque;
  const FArray<std::int32_t, 3>& num = cells.num;
  const std::int32_t nmag = cells.nmag;
  // Checked before any cell is read, so num(i, j, k) below never leaves the grid of num.
  if (!num.allocated() || !num.same_shape(masque))
    fail("the cell numbering does not cover the grid of the mask");
  for (long k = masque.lbound(2); k <= masque.ubound(2); ++k)
    for (long j = masque.lbound(1); j <= masque.ubound(1); ++j)
      for (long i = masque.lbound(0); i <= masque.ubound(0); ++i)
        if (masque(i, j, k) != 0 && (num(i, j, k) < 1 || num(i, j, k) > nmag))
          fail("the magnetic cell (" + std::to_string(i) + ", " + std::to_string(j) + ", " +
               std::to_string(k) + ") has no position of the mode set (numbering " +
               std::to_string(num(i, j, k)) + ", positions 1.." + std::to_string(nmag) +
               "): the numbering belongs to another mask");
}

FArray<cplx, 2> mode_copy(const FArray<cplx, 3>& modes, std::int32_t n) {
  // The number of positions comes from the mode set itself, not from a numbering; both of its
  // lower bounds are taken as 1.
  const long nmag = modes.ubound(0);
  FArray<cplx, 2> z(Range{1, nmag}, Range{1, 2});
  for (int c = 1; c <= 2; ++c)
    for (long p = 1; p <= nmag; ++p) z(p, c) = modes(p, c, n);
  return z;
}

FArray<cplx, 2> local_to_cart(const FArray<double, 4>& m, const CellNumbering& cells,
                              const FArray<cplx, 2>& zloc) {
  const FArray<std::int32_t, 3>& masque = cells.masque;
  const FArray<std::int32_t, 3>& num = cells.num;
  const std::int32_t nmag = cells.nmag;
  return to_cart(cell_frames(m, masque, num, nmag), zloc, nmag);
}

cplx binormalise(FArray<cplx, 2>& zright, FArray<cplx, 2>& zleft) {
  const long nmag = zright.ubound(0);
  cplx s = 0.0;
  for (long n = 1; n <= nmag; ++n)
    for (int a = 1; a <= 3; ++a) s += zright(n, a) * std::conj(zleft(n, a));
  const double as = std::abs(s);
  // The test also catches a NaN product; the pair is returned unscaled with its s, so the caller
  // can tell which mode failed.
  if (!(as > 0.0) || !std::isfinite(as)) return s;
  const double rscale = std::sqrt(as);
  // Example: s = 4i gives zright / 2 and zleft * 4i / 8 = zleft * 0.5i; the new product is 4i *
  // (1/2) * conj(0.5i) = 1.
  const double lscale = std::pow(as, 1.5);
  for (int a = 1; a <= 3; ++a)
    for (long n = 1; n <= nmag; ++n) {
      zright(n, a) = zright(n, a) / rscale;
      zleft(n, a) = zleft(n, a) * s / lscale;
    }
  return s;
}

std::vector<std::int32_t> calc_c(FArray<cplx, 1>& c, const FArray<double, 4>& m, const FArray<cplx, 4>& hrf,
                                 const FArray<cplx, 3>& modes, const FArray<cplx, 3>& modesl,
                                 const CellNumbering& numbering, std::int32_t nmodes) {
  const FArray<std::int32_t, 3>& masque = numbering.masque;
  const FArray<std::int32_t, 3>& num = numbering.num;
  const std::int32_t nmag = numbering.nmag;
  // Cleared first, so a mode skipped below keeps the coupling 0.
  for (std::int32_t k = 1; k <= nmodes; ++k) c(k) = 0.0;
  const std::vector<CellFrame> cells = cell_frames(m, masque, num, nmag);

  // Per cell, in the order of the sums: t = m x h and h, the same for every mode.
  struct CellDrive {
    std::int32_t n;
    cplx t[3], h[3];
  };
  // m x h and h depend only on the cell, so they are built once here rather than once per mode in
  // the parallel loop.
  std::vector<CellDrive> drive;
  drive.reserve(cells.size());
  for (const CellFrame& cf : cells) {
    CellDrive d;
    d.n = cf.n;
    double mv[3];
    for (int a = 0; a < 3; ++a) {
      mv[a] = m(cf.i, cf.j, cf.k, a + 1);
      d.h[a] = hrf(cf.i, cf.j, cf.k, a + 1);
    }
    d.t[0] = mv[1] * d.h[2] - mv[2] * d.h[1];
    d.t[1] = mv[2] * d.h[0] - mv[0] * d.h[2];
    d.t[2] = mv[0] * d.h[1] - mv[1] * d.h[0];
    drive.push_back(d);
  }

  // One byte per mode, indexed from 1 and written only by the thread of that mode; char rather
  // than a bool vector keeps those writes on separate bytes.
  std::vector<char> undefined(static_cast<std::size_t>(nmodes > 0 ? nmodes : 0) + 1, 0);
  // The modes are independent and each one's sums run in a fixed order, so the result does not depend
  // on the number of threads.
#pragma omp parallel for schedule(static)
  for (std::int32_t k = 1; k <= nmodes; ++k) {
    // Each thread builds its own Cartesian pair; cells and drive are only read.
    FArray<cplx, 2> zright = to_cart(cells, mode_copy(modes, k), nmag);
    FArray<cplx, 2> zleft = to_cart(cells, mode_copy(modesl, k), nmag);
    const double as = std::abs(binormalise(zright, zleft));
    if (!(as > 0.0) || !std::isfinite(as)) {  // no normalisation: coupling 0
      undefined[static_cast<std::size_t>(k)] = 1;
      continue;
    }
    cplx sl = 0.0, sr = 0.0;
    for (const CellDrive& d : drive) {
      cplx pl = 0.0, pr = 0.0;
      for (int a = 0; a < 3; ++a) {
        pl += d.t[a] * std::conj(zleft(d.n, a + 1));
        pr += std::conj(d.h[a]) * zright(d.n, a + 1);
      }
      // sl sums the negated projection of m x h on the conjugated left mode, and sr the projection
      // of the right mode on the conjugated drive.
      sl -= pl;
      sr += pr;
    }
    c(k) = sl * sr;
  }
  // Collected serially after the parallel loop, so the list is in increasing mode order.
  std::vector<std::int32_t> list;
  for (std::int32_t k = 1; k <= nmodes; ++k)
    if (undefined[static_cast<std::size_t>(k)]) list.push_back(k);
  return list;
}

}  // namespace navek
