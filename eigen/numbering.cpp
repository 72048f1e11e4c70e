// Cell numbering; see numbering.h. All three rules visit the grid in blocks (bx slowest, then by, bz;
// inside a block i slowest, k fastest) and hand out positions from one counter: a cell with a position
// of its own takes the next number when it is visited, a block's shared position is taken at its first
// cell that shares it.
#include "eigen/numbering.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/error.h"
#include "io/format.h"
#include "sample/mask_files.h"

namespace navek {
namespace {

// Rounds half away from zero, clamped far outside any grid so that huge or undefined lengths give
// harmless loop bounds.
long nint_clamped(double v) {
  if (std::isnan(v)) return 0;
  const double limit = 1e9;
  v = std::clamp(v, -limit, limit);
  return static_cast<long>(v < 0 ? v - 0.5 : v + 0.5);
}

// The block numbering with an exception: cells for which own(i, j, k) holds get a position of their own.
template <class Own>
std::int32_t number_blocks(const FArray<std::int32_t, 3>& masque, FArray<std::int32_t, 3>& num, BlockSizes b,
                           Own own) {
  if (b.s1 < 1 || b.s2 < 1 || b.s3 < 1) fail("the numbering block sizes must be at least 1");
  const long nx = masque.ubound(0), ny = masque.ubound(1), nz = masque.ubound(2);
  num.fill(0);
  long counter = 0;
  const long nbx = (nx + b.s1) / b.s1, nby = (ny + b.s2) / b.s2, nbz = (nz + b.s3) / b.s3;
  for (long bx = 0; bx < nbx; ++bx)
    for (long by = 0; by < nby; ++by)
      for (long bz = 0; bz < nbz; ++bz) {
        long block_pos = 0;
        const long i0 = bx * b.s1, j0 = by * b.s2, k0 = bz * b.s3;
        const long i1 = std::min(nx, i0 + b.s1 - 1), j1 = std::min(ny, j0 + b.s2 - 1),
                   k1 = std::min(nz, k0 + b.s3 - 1);
        for (long i = i0; i <= i1; ++i)
          for (long j = j0; j <= j1; ++j)
            for (long k = k0; k <= k1; ++k) {
              if (masque(i, j, k) == 0) continue;
              if (own(i, j, k)) {
                num(i, j, k) = static_cast<std::int32_t>(++counter);
              } else {
                if (block_pos == 0) block_pos = ++counter;
                num(i, j, k) = static_cast<std::int32_t>(block_pos);
              }
            }
      }
  return static_cast<std::int32_t>(counter);
}

// Unit 101: the positions that no cell of layer 0 holds; unit 100: the numbers of layer 0, row by row.
void dump_numbering(io::Units& units, const FArray<std::int32_t, 3>& num, std::int32_t nmag) {
  const long nx = num.ubound(0), ny = num.ubound(1);
  std::vector<char> in_layer0(static_cast<std::size_t>(nmag) + 1, 0);
  for (long j = 0; j <= ny; ++j)
    for (long i = 0; i <= nx; ++i) {
      const std::int32_t n = num(i, j, 0);
      if (n >= 1 && n <= nmag) in_layer0[static_cast<std::size_t>(n)] = 1;
    }
  io::TextOut& u101 = units.default_unit(101);
  for (std::int32_t n = 1; n <= nmag; ++n)
    if (!in_layer0[static_cast<std::size_t>(n)]) u101.free({n});
  io::TextOut& u100 = units.default_unit(100);
  for (long j = 0; j <= ny; ++j) {
    for (long i = 0; i <= nx; ++i) u100.put(io::fmt_i(num(i, j, 0), 5));
    u100.free_end();
  }
}

}  // namespace

std::int32_t number(const FArray<std::int32_t, 3>& masque, FArray<std::int32_t, 3>& num, BlockSizes b) {
  return number_blocks(masque, num, b, [](long, long, long) { return false; });
}

std::int32_t number_r(io::Units& units, const FArray<std::int32_t, 3>& masque, FArray<std::int32_t, 3>& num,
                      double r, double dx, double dy, BlockSizes b) {
  const double cx = 0.5 * static_cast<double>(masque.ubound(0));
  const double cy = 0.5 * static_cast<double>(masque.ubound(1));
  const std::int32_t nmag = number_blocks(masque, num, b, [&](long i, long j, long) {
    const double x = static_cast<double>(i) - cx, y = static_cast<double>(j) - cy;
    return !(dx * dx * (x * x) + dy * dy * (y * y) > r * r);
  });
  dump_numbering(units, num, nmag);
  return nmag;
}

std::int32_t number_r2(io::Units& units, const FArray<std::int32_t, 3>& masque, const FArray<double, 4>& m,
                       FArray<std::int32_t, 3>& num, double r1, double r2, double r3, double dx, double dy,
                       BlockSizes b) {
  if (b.s1 < 1 || b.s2 < 1 || b.s3 < 1) fail("the numbering block sizes must be at least 1");
  const long nx = masque.ubound(0), ny = masque.ubound(1), nz = masque.ubound(2);
  auto magnetic = [&](long i, long j, long k) { return masque(i, j, k) != 0; };
  auto interior = [&](long i, long j, long k) {
    return magnetic(i, j, k) && magnetic(i + 1, j, k) && magnetic(i - 1, j, k) && magnetic(i, j + 1, k) &&
           magnetic(i, j - 1, k);
  };
  auto diff_norm = [&](long ia, long ja, long ib, long jb, long k) {
    double s = 0.0;
    for (int c = 1; c <= 3; ++c) {
      const double d = 0.5 * (m(ia, ja, k, c) - m(ib, jb, k, c));
      s += d * d;
    }
    return std::sqrt(s);
  };

  // Gradient measure of the interior cells, per cell index (no division by the cell edges, never along z).
  FArray<double, 3> grad(Range{0, nx}, Range{0, ny}, Range{0, nz});
  long ngrad = 0;
  double gradmax = 0.0, sum = 0.0;
  for (long i = 1; i <= nx - 1; ++i)
    for (long j = 1; j <= ny - 1; ++j)
      for (long k = 0; k <= nz; ++k) {
        if (!interior(i, j, k)) continue;
        const double g = diff_norm(i, j + 1, i, j - 1, k) + diff_norm(i + 1, j, i - 1, j, k);
        grad(i, j, k) = g;
        ++ngrad;
        gradmax = std::max(gradmax, g);
        sum += g;
      }

  FArray<std::int32_t, 3> flag(Range{0, nx}, Range{0, ny}, Range{0, nz});
  // Sets flag to `value` on the magnetic cells of layer k within `radius` of (i, j).
  auto mark_disc = [&](long i, long j, long k, double radius, std::int32_t value) {
    const long a = nint_clamped(radius / dx), bb = nint_clamped(radius / dy);
    const long ia = std::max(0L, i - a), ib = std::min(nx, i + a);
    const long ja = std::max(0L, j - bb), jb = std::min(ny, j + bb);
    for (long i2 = ia; i2 <= ib; ++i2)
      for (long j2 = ja; j2 <= jb; ++j2) {
        if (!magnetic(i2, j2, k)) continue;
        const double di = static_cast<double>(i2 - i), dj = static_cast<double>(j2 - j);
        if (dx * dx * (di * di) + dy * dy * (dj * dj) <= radius * radius) flag(i2, j2, k) = value;
      }
  };

  // Refinement around the steep cells. Without interior cells there is no mean and nothing is refined.
  if (ngrad > 0) {
    const double gradmean = sum / static_cast<double>(ngrad);
    const double threshold = gradmean + r1 * (gradmax - gradmean);
    for (long i = 1; i <= nx - 1; ++i)
      for (long j = 1; j <= ny - 1; ++j)
        for (long k = 0; k <= nz; ++k) {
          if (!interior(i, j, k) || !(grad(i, j, k) > threshold)) continue;
          const double d = r2 * (grad(i, j, k) - gradmax) / (gradmean - gradmax);
          mark_disc(i, j, k, d, 1);
        }
  }
  // Edge clearing: no cell near an edge of the sample keeps a position of its own. The grid boundary
  // is no edge.
  for (long i = 1; i <= nx - 1; ++i)
    for (long j = 1; j <= ny - 1; ++j)
      for (long k = 0; k <= nz; ++k) {
        if (!magnetic(i, j, k)) continue;
        if (magnetic(i + 1, j, k) && magnetic(i - 1, j, k) && magnetic(i, j + 1, k) && magnetic(i, j - 1, k))
          continue;
        mark_disc(i, j, k, r3, 0);
      }

  savemasquet2(units, flag, "masque1.txt");
  units.close_shared();

  const std::int32_t nmag =
      number_blocks(masque, num, b, [&](long i, long j, long k) { return flag(i, j, k) == 1; });
  dump_numbering(units, num, nmag);
  return nmag;
}

void count_degr(FArray<std::int32_t, 1>& degr, const FArray<std::int32_t, 3>& masque,
                const FArray<std::int32_t, 3>& num, std::int32_t nmag) {
  const long nx = masque.ubound(0), ny = masque.ubound(1), nz = masque.ubound(2);
  for (std::int32_t n = 1; n <= nmag; ++n) degr(n) = 0;
  for (long i = 0; i <= nx; ++i)
    for (long j = 0; j <= ny; ++j)
      for (long k = 0; k <= nz; ++k) {
        if (masque(i, j, k) == 0) continue;
        const std::int32_t n = num(i, j, k);
        if (n < 1 || n > nmag)
          fail("magnetic cell (" + std::to_string(i) + ", " + std::to_string(j) + ", " + std::to_string(k) +
               ") has no position of the numbering");
        ++degr(n);
      }
}

void draw_degr(io::Units& units, const FArray<std::int32_t, 1>& degr, const FArray<std::int32_t, 3>& masque,
               const FArray<std::int32_t, 3>& num) {
  const long nx = masque.ubound(0), ny = masque.ubound(1);
  io::TextOut& u110 = units.default_unit(110);
  for (long j = 0; j <= ny; ++j) {
    for (long i = 0; i <= nx; ++i) u110.put(io::fmt_i(masque(i, j, 0) != 0 ? degr(num(i, j, 0)) : 0, 2));
    u110.free_end();
  }
}

void deg(io::Units& units, FArray<std::int32_t, 1>& degr, const FArray<std::int32_t, 3>& masque,
         const FArray<std::int32_t, 3>& num, std::int32_t nmag) {
  count_degr(degr, masque, num, nmag);
  draw_degr(units, degr, masque, num);
}

}  // namespace navek
