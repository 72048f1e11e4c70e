// Phase analysis of a mode; see phase.h.
#include "analysis/phase.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/error.h"

namespace navek {
namespace {

using cplx = std::complex<double>;

constexpr double kPhaseStep = 0.01;
// A radius that stays the same for a whole turn of the precession point (2 pi in steps of 0.01) never
// changes: the walk would not end.
constexpr int kTurnSteps = 629;
// The radius has period pi and its extrema lie pi/2 apart, so a walk of a varying radius ends by
// 5 pi / 2 (maximum, minimum, maximum, minimum, maximum from a start just after a minimum). A walk that
// is still going a full turn later only meets rounding noise of an (almost) constant radius.
constexpr double kWalkLimit = 4.5 * 3.14159265;

// The range of the largest real or imaginary part of a mode in which the phase walk stays exact: a
// radius squared is at most 8 times the square of that part, below the largest double for 2^500, and
// the largest radius squared stays a normal number down to 2^-500.
constexpr double kLargestPart = 0x1p500;
constexpr double kSmallestPart = 0x1p-500;

struct Point {
  double x, y, r;
};

// The precession point of (z1, z2) at phase phi and its radius.
Point point_at(const cplx& z1, const cplx& z2, double phi) {
  const double c = std::cos(phi), s = std::sin(phi);
  Point p;
  p.x = z2.real() * c + z2.imag() * s;
  p.y = z1.real() * c + z1.imag() * s;
  p.r = std::sqrt(p.x * p.x + p.y * p.y);
  return p;
}

// Largest maximum of one position's walk (the first of equal ones) and the phase where its walk stopped.
struct PositionMax {
  double r = 0.0;
  double phi = 0.0;
};

// The walk of position n: writes its row of `phases` and returns its largest maximum.
PositionMax walk_position(const cplx& z1, const cplx& z2, FArray<double, 2>& phases, long n) {
  PositionMax best;
  if (auto a = quadrant_angle(z2.real(), z1.real())) phases(n, 1) = *a;
  double phi = 0.0;
  int counter = 2;
  int flat = 0;
  for (;;) {
    if (flat >= kTurnSteps || phi > kWalkLimit) {
      // A circle: the radius at phase 0 is both semi-axes and the largest radius, reached at phase 0.
      const Point p0 = point_at(z1, z2, 0.0);
      phases(n, 3) = p0.r;
      phases(n, 4) = p0.r;
      if (auto a = quadrant_angle(p0.x, p0.y)) phases(n, 2) = *a;
      best.r = p0.r > 0.0 ? p0.r : 0.0;
      best.phi = 0.0;
      return best;
    }
    const double r0 = point_at(z1, z2, phi).r;
    phi += kPhaseStep;
    const double r1 = point_at(z1, z2, phi).r;
    if (!(r1 < r0) && !(r1 > r0)) {  // unchanged (or not a number): keep walking
      ++flat;
      continue;
    }
    flat = 0;
    double start = r1;
    bool rising = true;
    if (r1 < r0) {
      double rprev = r1;
      double r;
      for (;;) {
        phi += kPhaseStep;
        r = point_at(z1, z2, phi).r;
        if (r < rprev)
          rprev = r;
        else
          break;
      }
      phases(n, 3) = rprev;
      --counter;
      if (r == rprev)
        rising = false;
      else
        start = r;
    }
    if (rising) {
      double rprev = start;
      Point p;
      for (;;) {
        phi += kPhaseStep;
        p = point_at(z1, z2, phi);
        if (p.r > rprev)
          rprev = p.r;
        else
          break;
      }
      phases(n, 4) = rprev;
      if (auto a = quadrant_angle(p.x, p.y)) phases(n, 2) = *a;
      if (rprev > best.r) {
        best.r = rprev;
        best.phi = phi;
      }
    }
    if (counter <= 0) return best;
  }
}

}  // namespace

std::optional<double> quadrant_angle(double x, double y) {
  if (x < 0.0) return std::atan(y / x) + 3.14159265;
  if (x > 0.0) return y < 0.0 ? std::atan(y / x) + 6.2831853 : std::atan(y / x);
  if (x == 0.0) {
    if (y > 0.0) return 1.570796325;
    if (y < 0.0) return 4.712388975;
  }
  return std::nullopt;
}

PhaseResult find_phase(const FArray<cplx, 2>& zmode, std::int32_t nmag, FArray<double, 2>& phases) {
  PhaseResult res;
  if (nmag <= 0) return res;
  // The positions are independent; each writes its own row. Their largest maxima are then taken in
  // position order with a strict comparison, which keeps the first of equal maxima as one running
  // maximum over the walks in order would.
  std::vector<PositionMax> best(static_cast<std::size_t>(nmag) + 1);
#pragma omp parallel for schedule(static) if (nmag > 64)
  for (std::int32_t n = 1; n <= nmag; ++n)
    best[static_cast<std::size_t>(n)] = walk_position(zmode(n, 1), zmode(n, 2), phases, n);
  for (std::int32_t n = 1; n <= nmag; ++n) {
    const PositionMax& b = best[static_cast<std::size_t>(n)];
    if (b.r > res.amp) {
      res.amp = b.r;
      res.ph = b.phi;
    }
  }
  return res;
}

void bring_into_range(FArray<cplx, 2>& zmode) {
  double largest = 0.0;
  for (const cplx& z : zmode) largest = std::max({largest, std::fabs(z.real()), std::fabs(z.imag())});
  if (largest == 0.0 || !std::isfinite(largest)) return;
  if (largest >= kSmallestPart && largest <= kLargestPart) return;
  const int e = std::ilogb(largest);
  for (cplx& z : zmode) z = cplx(std::scalbn(z.real(), -e), std::scalbn(z.imag(), -e));
}

void scale_and_turn(FArray<cplx, 2>& zmode, double scale, double amp, double phase) {
  const cplx turn(std::cos(phase), -std::sin(phase));
  const long nmag = zmode.ubound(0);
  for (int c = 1; c <= 2; ++c) {
#pragma omp parallel for schedule(static) if (nmag > 360)
    for (long n = 1; n <= nmag; ++n) zmode(n, c) = zmode(n, c) * scale / amp * turn;
  }
}

void warn_zero_mode(std::int32_t imode) {
  warn("mode " + std::to_string(imode) +
       " is zero at every position: it has no amplitude or phase to normalise, so its values are all 0");
}

bool analyse_normalised(FArray<cplx, 2>& zmode, std::int32_t nmag, FArray<double, 2>& phases, double scale,
                        std::int32_t imode) {
  bring_into_range(zmode);
  const PhaseResult first = find_phase(zmode, nmag, phases);
  if (!(first.amp > 0.0)) {
    warn_zero_mode(imode);
    phases.fill(0.0);
    return false;
  }
  scale_and_turn(zmode, scale, first.amp, first.ph);
  find_phase(zmode, nmag, phases);
  return true;
}

}  // namespace navek
