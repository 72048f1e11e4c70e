// Phase, slice and angle tables; see tables.h.
#include "analysis/tables.h"

#include <cmath>
#include <string>

#include "analysis/cartesian.h"
#include "analysis/phase.h"
#include "base/error.h"
#include "io/format.h"

namespace navek {
namespace {

using io::fmt_f;
using io::fmt_i;

// A scale below 1 would make the stride loops of every table step by zero or backwards and never
// end; for example, scale2 = 0 would keep j at 0 forever, so all three are checked before any file
// is opened.
void check_sampling(const Sampling& s) {
  if (s.scale1 < 1 || s.scale2 < 1 || s.scale3 < 1)
    fail("the numbering block sizes must be at least 1 to sample the grid (SCALE " +
         std::to_string(s.scale1) + ", " + std::to_string(s.scale2) + ", " + std::to_string(s.scale3) + ")");
}

// The four analysis values of position n, each F12.6.
std::string analysis_values(const FArray<double, 2>& t, long n) {
  std::string s;
  // The columns 1..4 of row n are joined into one 48-character field; n comes from num, so for a
  // magnetic cell it must be a valid row of t.
  for (int c = 1; c <= 4; ++c) s += fmt_f(t(n, c), 12, 6);
  return s;
}

// "0-<imode><tag>.dat", the name of a table of mode imode.
std::string table_name(std::int32_t imode, const std::string& tag) {
  // For imode 7 and tag "p" this gives "0-7p.dat", as the header describes.
  return fmt_i(0, 0) + "-" + fmt_i(imode, 0) + tag + ".dat";
}

void check_index(long v, long hi, const char* what) {
  // Grid indices run 0..hi inclusive, matching the loops, which start at 0 and run up to ubound.
  if (v < 0 || v > hi)
    fail(std::string("the ") + what + " " + std::to_string(v) + " lies outside the grid (0.." +
         std::to_string(hi) + ")");
}

// NINT of a plane coordinate that must name a plane of the grid.
long plane_index(double v, long hi, const char* what) {
  // Values beyond 1e9 are rejected before lround, whose result is unspecified outside the range of
  // long; for example, 3.6 rounds to 4 and is then checked against hi.
  if (std::fabs(v) > 1e9) fail(std::string("the ") + what + " lies outside the grid");
  const long p = std::lround(v);
  check_index(p, hi, what);
  return p;
}

}  // namespace

void print_phases(io::Units& units, const FArray<std::complex<double>, 3>& modes, const CellNumbering& cells,
                  std::int32_t i1, std::int32_t i2, const Sampling& sampling) {
  const std::int32_t nmag = cells.nmag;
  const FArray<std::int32_t, 3>& masque = cells.masque;
  const FArray<std::int32_t, 3>& num = cells.num;
  check_sampling(sampling);
  // ptab is allocated once with nmag rows and refilled by the analysis of each mode.
  FArray<double, 2> ptab(Range{1, nmag}, Range{1, 4});
  for (std::int32_t k = i1; k <= i2; ++k) {
    FArray<std::complex<double>, 2> zmode = mode_copy(modes, k);
    analyse_normalised(zmode, nmag, ptab, 1.0, k);
    io::TextOut& f = units.open_text_out(table_name(k, "p"));
    // Each axis is visited at 0, scale, 2 scale, and so on: with scale1 = 2 and ubound 5, i takes
    // 0, 2 and 4, and the upper bound is reached only when it is a multiple of the scale.
    for (long i = 0; i <= masque.ubound(0); i += sampling.scale1)
      for (long j = 0; j <= masque.ubound(1); j += sampling.scale2)
        for (long kk = 0; kk <= masque.ubound(2); kk += sampling.scale3)
          if (masque(i, j, kk) != 0)
            f.record(fmt_i(i, 6) + fmt_i(j, 6) + fmt_i(kk, 6) + analysis_values(ptab, num(i, j, kk)));
    // Each mode's file is closed before the next mode opens its own.
    units.close_shared();
  }
}

void print_slice(io::Units& units, const FArray<double, 2>& phases, std::int32_t imode,
                 const CellNumbering& cells, std::int32_t dir, std::int32_t i0, std::int32_t j0,
                 std::int32_t k0, const Sampling& sampling) {
  const FArray<std::int32_t, 3>& masque = cells.masque;
  const FArray<std::int32_t, 3>& num = cells.num;
  check_sampling(sampling);
  const long nx = masque.ubound(0), ny = masque.ubound(1), nz = masque.ubound(2);
  // Only the fixed indices that the chosen line uses are checked; dir 3 fixes i0 and j0, so k0 may
  // hold anything.
  if (dir == 3 || dir == 2) check_index(i0, nx, "slice index I0");
  if (dir == 3 || dir == 1) check_index(j0, ny, "slice index J0");
  if (dir == 2 || dir == 1) check_index(k0, nz, "slice index K0");
  io::TextOut& f = units.open_text_out(table_name(imode, "s" + fmt_i(dir, 0)));
  // The first column is the cell's position along the line, not its row in phases.
  auto row = [&](long idx, long i, long j, long k) {
    if (masque(i, j, k) != 0) f.record(fmt_i(idx, 6) + analysis_values(phases, num(i, j, k)));
  };
  // At most one branch runs, and a dir outside 1..3 leaves the opened file empty.
  if (dir == 3)
    for (long k = 0; k <= nz; k += sampling.scale3) row(k, i0, j0, k);
  if (dir == 2)
    for (long j = 0; j <= ny; j += sampling.scale2) row(j, i0, j, k0);
  if (dir == 1)
    for (long i = 0; i <= nx; i += sampling.scale1) row(i, i, j0, k0);
  units.close_shared();
}

void print_angle(io::Units& units, const FArray<double, 2>& phases, std::int32_t imode,
                 const CellNumbering& cells, std::int32_t dir, double xc, double yc, double zc, double rring,
                 const Sampling& sampling) {
  const FArray<std::int32_t, 3>& masque = cells.masque;
  const FArray<std::int32_t, 3>& num = cells.num;
  check_sampling(sampling);
  const long nx = masque.ubound(0), ny = masque.ubound(1), nz = masque.ubound(2);
  // A NaN would pass the 1e9 test in plane_index, because comparisons with NaN are false, so
  // finiteness is checked first.
  if (!std::isfinite(xc) || !std::isfinite(yc) || !std::isfinite(zc) || !std::isfinite(rring))
    fail("the centre and ring radius of the angle table must be finite numbers");
  // For a dir outside 1..3, plane stays 0 and no loop reads it.
  long plane = 0;
  if (dir == 1) plane = plane_index(xc, nx, "plane index NINT(XC)");
  if (dir == 2) plane = plane_index(yc, ny, "plane index NINT(YC)");
  if (dir == 3) plane = plane_index(zc, nz, "plane index NINT(ZC)");
  io::TextOut& f = units.open_text_out(table_name(imode, "a" + fmt_i(dir, 0)));
  // The ring keeps distances from rring to rring + 0.65: with rring 5, a cell at 5.0 or 5.6 is
  // kept and one at 5.7 is dropped.
  const double upper = rring + 0.65;
  // One cell of the plane: outer and inner are its in-plane indices (ordinate and abscissa of its angle),
  // r its distance from the centre.
  auto cell = [&](long i, long j, long k, long outer, long inner, double r) {
    if (masque(i, j, k) == 0) return;
    if (r > upper) return;
    if (r < rring) return;
    // When quadrant_angle gives no value, the angle is written as 0.
    const double angle = quadrant_angle(static_cast<double>(inner), static_cast<double>(outer)).value_or(0.0);
    f.record(fmt_f(angle, 9, 6) + analysis_values(phases, num(i, j, k)));
  };
  // This is the in-plane distance: for a = 3, ac = 0.5, b = 4 and bc = 1, it is sqrt(2.5² + 3²) ≈
  // 3.905.
  auto dist = [](long a, double ac, long b, double bc) {
    const double da = static_cast<double>(a) - ac, db = static_cast<double>(b) - bc;
    return std::sqrt(da * da + db * db);
  };
  if (dir == 3)
    for (long i = 0; i <= nx; i += sampling.scale1)
      for (long j = 0; j <= ny; j += sampling.scale2) cell(i, j, plane, i, j, dist(i, xc, j, yc));
  if (dir == 2)
    for (long i = 0; i <= nx; i += sampling.scale1)
      for (long k = 0; k <= nz; k += sampling.scale3) cell(i, plane, k, i, k, dist(i, xc, k, zc));
  if (dir == 1)
    for (long j = 0; j <= ny; j += sampling.scale2)
      for (long k = 0; k <= nz; k += sampling.scale3) cell(plane, j, k, j, k, dist(j, yc, k, zc));
  units.close_shared();
}

}  // namespace navek
