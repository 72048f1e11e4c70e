// Shapes of the cell mask; see shapes.h. Comparisons at the surface of a body carry the small relative
// tolerance of cell_units.h, so that a body whose size or position is a whole number of cells given in
// lengths that binary arithmetic cannot hold exactly still keeps its rim cells. A semi-axis of zero
// (a body one cell wide whose corner lies on a cell boundary) makes the body one cell thick on its
// centre index instead of dividing zero by zero.
#include "sample/shapes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/error.h"
#include "sample/cell_units.h"

namespace navek {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kSphereLimit = 1.01;  // one percent over the ellipsoid takes in its near-surface cells

// (i - c)^2 / a^2 of one axis; a zero semi-axis gives 0 on the centre index and infinity elsewhere.
double axis_term(double i, double c, double a) {
  const double d = i - c;
  if (std::fabs(a) <= kCellTol) return std::fabs(d) <= kCellTol * std::max(1.0, std::fabs(c)) ? 0.0 : kInf;
  return d * d / (a * a);
}

// Smallest axis term over the whole indices of [lo, hi] (either end may be infinite): the term is
// convex in i, so the smallest lies at the whole number below or above the centre, clamped.
double min_term(double c, double a, double lo, double hi) {
  double best = kInf;
  for (double i : {std::floor(c), std::ceil(c)})
    best = std::min(best, axis_term(std::clamp(i, lo, hi), c, a));
  return best;
}
double min_term_anywhere(double c, double a) {
  return min_term(c, a, -kInf, kInf);
}
// Smallest term over the indices outside 0..n.
double min_term_outside(double c, double a, long n) {
  return std::min(min_term(c, a, -kInf, -1.0), min_term(c, a, static_cast<double>(n) + 1, kInf));
}

struct Axis {
  double c, a;
  long n;  // upper index of the grid along this axis
};

// True when a cell outside the grid would pass sum of axis terms <= limit: some axis takes its best
// index outside the grid while the others take their best anywhere.
bool ellipse_leaves_grid(std::initializer_list<Axis> axes, double limit) {
  for (const Axis& out : axes) {
    double u = min_term_outside(out.c, out.a, out.n);
    for (const Axis& other : axes)
      if (&other != &out) u += min_term_anywhere(other.c, other.a);
    if (le_tol(u, limit)) return true;
  }
  return false;
}

bool ellipse_nonempty(std::initializer_list<Axis> axes, double limit) {
  double u = 0;
  for (const Axis& ax : axes) u += min_term_anywhere(ax.c, ax.a);
  return le_tol(u, limit);
}

// A body with a size that is not a number, or a centre at infinity (an infinite diameter puts it there
// too), sets no cell: an error rather than a silently unchanged mask. An infinite height is a body
// through every layer and stays allowed.
void require_usable_body(const char* body, std::initializer_list<double> centre,
                         std::initializer_list<double> sizes) {
  bool ok = true;
  for (double c : centre) ok = ok && std::isfinite(c);
  for (double a : sizes) ok = ok && !std::isnan(a);
  if (!ok)
    fail(std::string("the ") + body +
         " has a size or a position that is not a finite number: it would mark no cell");
}

void warn_clipped(const char* body) {
  warn(std::string("the ") + body + " reaches outside the grid: only its cells inside the grid are set");
}

}  // namespace

std::int32_t calcsphere(FArray<std::int32_t, 3>& masque, double ax, double ay, double az, double xc,
                        double yc, double zc, std::int32_t mat) {
  const long nx = masque.ubound(0), ny = masque.ubound(1), nz = masque.ubound(2);
  require_usable_body("ellipsoid", {xc, yc, zc}, {ax, ay, az});
  if (ellipse_leaves_grid({{xc, ax, nx}, {yc, ay, ny}, {zc, az, nz}}, kSphereLimit))
    warn_clipped("ellipsoid");
  std::int32_t count = 0;
  for (long i = 0; i <= nx; ++i)
    for (long j = 0; j <= ny; ++j) {
      const double uxy = axis_term(i, xc, ax) + axis_term(j, yc, ay);
      for (long k = 0; k <= nz; ++k) {
        const double u = uxy + axis_term(k, zc, az);
        if (le_tol(u, kSphereLimit)) {
          masque(i, j, k) = mat;
          ++count;
        }
      }
    }
  return count;
}

std::int32_t calcslab2(FArray<std::int32_t, 3>& masque, std::int32_t imin, std::int32_t imax,
                       std::int32_t jmin, std::int32_t jmax, std::int32_t kmin, std::int32_t kmax,
                       std::int32_t mat) {
  if (imax < imin || jmax < jmin || kmax < kmin) return 0;
  const long lo[3] = {imin, jmin, kmin}, hi[3] = {imax, jmax, kmax};
  long clo[3], chi[3];
  bool clipped = false;
  for (int d = 0; d < 3; ++d) {
    clo[d] = std::max(lo[d], 0L);
    chi[d] = std::min(hi[d], masque.ubound(d));
    clipped = clipped || clo[d] != lo[d] || chi[d] != hi[d];
  }
  if (clipped)
    warn("the box " + std::to_string(imin) + ".." + std::to_string(imax) + " x " + std::to_string(jmin) +
         ".." + std::to_string(jmax) + " x " + std::to_string(kmin) + ".." + std::to_string(kmax) +
         " reaches outside the grid 0.." + std::to_string(masque.ubound(0)) + " x 0.." +
         std::to_string(masque.ubound(1)) + " x 0.." + std::to_string(masque.ubound(2)) +
         ": only its cells inside the grid are set");
  std::int32_t count = 0;
  for (long i = clo[0]; i <= chi[0]; ++i)
    for (long j = clo[1]; j <= chi[1]; ++j)
      for (long k = clo[2]; k <= chi[2]; ++k) {
        masque(i, j, k) = mat;
        ++count;
      }
  return count;
}

std::int32_t calcdisk(FArray<std::int32_t, 3>& masque, double ax, double ay, double bx, double by,
                      double hcell, double xc, double yc, double zbot, std::int32_t mat) {
  const long nx = masque.ubound(0), ny = masque.ubound(1), nz = masque.ubound(2);
  const bool ring = bx > kCellTol && by > kCellTol;
  require_usable_body(ring ? "ring" : "cylinder", {xc, yc, zbot}, {ax, ay, bx, by, hcell});
  auto in_layers = [&](double k) { return le_tol(zbot, k) && le_tol(k - zbot, hcell); };

  // Cells lost outside the grid: the layers reach beyond it, or the outer ellipse does (the hole of a
  // ring is left out of this test).
  const double klo = std::ceil(zbot - kCellTol * std::max(1.0, std::fabs(zbot)));
  const bool has_layer = in_layers(klo);
  const bool layers_out = has_layer && (klo < 0 || in_layers(std::max(klo, static_cast<double>(nz) + 1)));
  if (has_layer && ellipse_nonempty({{xc, ax, nx}, {yc, ay, ny}}, 1.0) &&
      (layers_out || ellipse_leaves_grid({{xc, ax, nx}, {yc, ay, ny}}, 1.0)))
    warn_clipped(ring ? "ring" : "cylinder");

  std::int32_t count = 0;
  for (long i = 0; i <= nx; ++i)
    for (long j = 0; j <= ny; ++j) {
      const double u = axis_term(i, xc, ax) + axis_term(j, yc, ay);
      bool inside = le_tol(u, 1.0);
      if (inside && ring) inside = le_tol(1.0, axis_term(i, xc, bx) + axis_term(j, yc, by));
      if (!inside) continue;
      for (long k = 0; k <= nz; ++k)
        if (in_layers(static_cast<double>(k))) {
          masque(i, j, k) = mat;
          ++count;
        }
    }
  return count;
}

}  // namespace navek
