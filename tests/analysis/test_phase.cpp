// Phase analysis of hand-made modes: the quadrant angle, the worked example of a linear motion, circular,
// elliptical and tilted motions, a known extra phase, zero positions and modes (the walk must end), and
// the largest maximum over many positions.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <vector>

#include "analysis/phase.h"

namespace navek {
namespace {

using cplx = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;

FArray<cplx, 2> mode_of(const std::vector<std::array<cplx, 2>>& z) {
  FArray<cplx, 2> m(Range{1, static_cast<long>(z.size())}, Range{1, 2});
  for (std::size_t p = 0; p < z.size(); ++p)
    for (int c = 0; c < 2; ++c) m(static_cast<long>(p) + 1, c + 1) = z[p][static_cast<std::size_t>(c)];
  return m;
}

// The phase after n additions of 0.01, as the walk forms it.
double walked(int n) {
  double phi = 0.0;
  for (int i = 0; i < n; ++i) phi += 0.01;
  return phi;
}

// Angle difference modulo `period`, in (-period/2, period/2].
double angle_diff(double a, double b, double period) {
  double d = std::fmod(a - b, period);
  if (d > period / 2) d -= period;
  if (d <= -period / 2) d += period;
  return d;
}

TEST(QuadrantAngle, EveryCase) {
  struct Case {
    double x, y, want;
  };
  const Case cases[] = {
      {-1, 0, 3.14159265},
      {-1, -1, std::atan(1.0) + 3.14159265},
      {-1, 1, -std::atan(1.0) + 3.14159265},
      {1, -1, -std::atan(1.0) + 6.2831853},
      {1, 1, std::atan(1.0)},
      {2, 0, 0.0},
      {0, 2, 1.570796325},
      {0, -2, 4.712388975},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    ASSERT_TRUE(quadrant_angle(c.x, c.y).has_value());
    EXPECT_EQ(*quadrant_angle(c.x, c.y), c.want);
  }
  EXPECT_FALSE(quadrant_angle(0.0, 0.0).has_value());
  EXPECT_FALSE(quadrant_angle(-0.0, 0.0).has_value());
}

// Motion along one axis, z = (1, 0): the radius is |cos phi|; the walk finds a minimum near pi/2, a
// maximum near pi, a minimum near 3 pi/2 and a maximum near 2 pi.
TEST(FindPhase, LinearMotionWorkedExample) {
  FArray<cplx, 2> z = mode_of({{cplx(1, 0), cplx(0, 0)}});
  FArray<double, 2> ph(Range{1, 1}, Range{1, 4});
  const PhaseResult r = find_phase(z, 1, ph);
  EXPECT_EQ(ph(1, 1), 1.570796325);
  EXPECT_EQ(ph(1, 3), std::fabs(std::cos(walked(471))));
  EXPECT_NEAR(ph(1, 3), 0.0023890, 1e-7);
  EXPECT_EQ(ph(1, 4), std::fabs(std::cos(walked(628))));
  EXPECT_NEAR(ph(1, 4), 0.9999949, 1e-7);
  EXPECT_EQ(ph(1, 2), 1.570796325);  // stops at 6.29: abscissa 0, ordinate positive
  EXPECT_EQ(r.amp, std::fabs(std::cos(walked(314))));
  EXPECT_NEAR(r.amp, 0.9999987, 1e-7);
  EXPECT_EQ(r.ph, walked(315));
}

TEST(FindPhase, EllipseAxesAndOrientation) {
  // x = 0.4 sin phi, y = 0.8 cos phi: major axis 0.8 along the ordinate, minor 0.4.
  FArray<cplx, 2> z = mode_of({{cplx(0.8, 0), cplx(0, 0.4)}});
  FArray<double, 2> ph(Range{1, 1}, Range{1, 4});
  const PhaseResult r = find_phase(z, 1, ph);
  EXPECT_NEAR(ph(1, 4), 0.8, 1e-4);
  EXPECT_NEAR(ph(1, 3), 0.4, 1e-4);
  EXPECT_NEAR(std::cos(ph(1, 2)), 0.0, 0.01);  // one step past a maximum on the ordinate
  EXPECT_EQ(ph(1, 1), 1.570796325);            // (0, 0.8) at phase 0
  EXPECT_NEAR(r.amp, 0.8, 1e-4);
}

TEST(FindPhase, TiltedLinearMotion) {
  for (double alpha : {0.3, 1.0, 2.0, 2.8}) {
    SCOPED_TRACE(alpha);
    // The point moves along (sin alpha, cos alpha): angle pi/2 - alpha from the abscissa.
    FArray<cplx, 2> z = mode_of({{cplx(0.5 * std::cos(alpha), 0), cplx(0.5 * std::sin(alpha), 0)}});
    FArray<double, 2> ph(Range{1, 1}, Range{1, 4});
    const PhaseResult r = find_phase(z, 1, ph);
    EXPECT_NEAR(ph(1, 4), 0.5, 1e-4);
    EXPECT_LT(ph(1, 3), 0.01);
    EXPECT_NEAR(angle_diff(ph(1, 2), kPi / 2 - alpha, kPi), 0.0, 1e-6);
    EXPECT_NEAR(r.amp, 0.5, 1e-4);
  }
}

TEST(FindPhase, CircularMotionEnds) {
  // z2 = i z1: a circle of radius |z1| whose radius changes only by rounding.
  for (cplx z1 : {cplx(1, 0), cplx(0.3, -0.4), cplx(1e-3, 2e-3)}) {
    SCOPED_TRACE(z1);
    FArray<cplx, 2> z = mode_of({{z1, cplx(0, 1) * z1}});
    FArray<double, 2> ph(Range{1, 1}, Range{1, 4});
    const PhaseResult r = find_phase(z, 1, ph);
    EXPECT_NEAR(ph(1, 3), std::abs(z1), 1e-14);
    EXPECT_NEAR(ph(1, 4), std::abs(z1), 1e-14);
    EXPECT_NEAR(r.amp, std::abs(z1), 1e-14);
  }
}

TEST(FindPhase, ZeroPositionIsACircleOfRadiusZero) {
  FArray<cplx, 2> z = mode_of({{cplx(0, 0), cplx(0, 0)}, {cplx(0, 0.5), cplx(0, 0)}});
  FArray<double, 2> ph(Range{1, 2}, Range{1, 4});
  for (int c = 1; c <= 4; ++c) ph(1, c) = ph(2, c) = 9.0;  // what the caller's table held
  const PhaseResult r = find_phase(z, 2, ph);
  EXPECT_EQ(ph(1, 1), 9.0);  // the point (0, 0) has no angle
  EXPECT_EQ(ph(1, 2), 9.0);
  EXPECT_EQ(ph(1, 3), 0.0);
  EXPECT_EQ(ph(1, 4), 0.0);
  // Position 2 has both real parts 0 at phase 0: column 1 keeps its value, the walk runs normally.
  EXPECT_EQ(ph(2, 1), 9.0);
  EXPECT_NEAR(ph(2, 4), 0.5, 1e-4);
  EXPECT_NEAR(r.amp, 0.5, 1e-4);
}

TEST(FindPhase, ZeroModeAndEmptyMode) {
  FArray<cplx, 2> z(Range{1, 50}, Range{1, 2});
  FArray<double, 2> ph(Range{1, 50}, Range{1, 4});
  const PhaseResult r = find_phase(z, 50, ph);
  EXPECT_EQ(r.amp, 0.0);
  for (double v : ph) EXPECT_EQ(v, 0.0);
  FArray<double, 2> none(Range{1, 1}, Range{1, 4});
  none(1, 1) = 7.0;
  EXPECT_EQ(find_phase(z, 0, none).amp, 0.0);
  EXPECT_EQ(none(1, 1), 7.0);
}

// An extra phase psi on the whole mode moves the walk: the same ellipses, the maximum found psi later
// (modulo the period pi of the radius); the normalised tables agree.
TEST(FindPhase, KnownPhaseIsTurnedAway) {
  const std::vector<std::array<cplx, 2>> base = {
      {cplx(0.8, 0), cplx(0, 0.4)}, {cplx(0.2, 0.1), cplx(-0.3, 0.05)}, {cplx(0, 0.25), cplx(0.1, 0)}};
  FArray<double, 2> ph0(Range{1, 3}, Range{1, 4}), ph1(Range{1, 3}, Range{1, 4});
  FArray<cplx, 2> z0 = mode_of(base);
  const PhaseResult r0 = find_phase(z0, 3, ph0);
  for (double psi : {0.5, 1.2, 2.9}) {
    SCOPED_TRACE(psi);
    std::vector<std::array<cplx, 2>> turned = base;
    for (auto& p : turned)
      for (auto& c : p) c *= std::polar(1.0, psi);
    FArray<cplx, 2> z1 = mode_of(turned);
    const PhaseResult r1 = find_phase(z1, 3, ph1);
    EXPECT_NEAR(r1.amp, r0.amp, 1e-4);
    EXPECT_NEAR(angle_diff(r1.ph, r0.ph + psi, kPi), 0.0, 0.011);
    for (int p = 1; p <= 3; ++p) {
      EXPECT_NEAR(ph1(p, 3), ph0(p, 3), 1e-3);
      EXPECT_NEAR(ph1(p, 4), ph0(p, 4), 1e-3);
    }
    // Normalised: largest semi-major axis 1, reached one step before phase 0, whatever psi was.
    FArray<cplx, 2> n0 = mode_of(base), n1 = mode_of(turned);
    FArray<double, 2> t0(Range{1, 3}, Range{1, 4}), t1(Range{1, 3}, Range{1, 4});
    ASSERT_TRUE(analyse_normalised(n0, 3, t0, 1.0, 1));
    ASSERT_TRUE(analyse_normalised(n1, 3, t1, 1.0, 1));
    EXPECT_NEAR(t1(1, 4), 1.0, 1e-4);
    for (int p = 1; p <= 3; ++p) {
      EXPECT_NEAR(angle_diff(t1(p, 1), t0(p, 1), kPi), 0.0, 0.02) << p;
      EXPECT_NEAR(t1(p, 3), t0(p, 3), 1e-3) << p;
      EXPECT_NEAR(t1(p, 4), t0(p, 4), 1e-3) << p;
    }
  }
}

TEST(FindPhase, NormalisedModeHasUnitAmplitudeAtPhaseZero) {
  FArray<cplx, 2> z = mode_of({{cplx(3, 1), cplx(-2, 4)}, {cplx(0.5, 0), cplx(0, 0.2)}});
  FArray<double, 2> t(Range{1, 2}, Range{1, 4});
  ASSERT_TRUE(analyse_normalised(z, 2, t, 20.0, 1));
  EXPECT_NEAR(t(1, 4), 20.0, 1e-3);
  // The largest radius is reached one step (0.01) before phase 0, so the point at phase 0 is near it.
  const double r0 = std::hypot(z(1, 2).real(), z(1, 1).real());
  EXPECT_NEAR(r0, 20.0, 0.01);
}

TEST(FindPhase, ZeroModeWarnsAndClears) {
  FArray<cplx, 2> z(Range{1, 3}, Range{1, 2});
  FArray<double, 2> t(Range{1, 3}, Range{1, 4});
  t.fill(5.0);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(analyse_normalised(z, 3, t, 1.0, 7));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("mode 7 is zero at every position"), std::string::npos) << err;
  for (double v : t) EXPECT_EQ(v, 0.0);
  for (const cplx& v : z) EXPECT_EQ(v, cplx(0, 0));
}

// Many positions (the walks run on the thread team): every row and the largest maximum are those of the
// positions analysed one at a time, the first of equal maxima winning.
TEST(FindPhase, ManyPositionsAgreeWithSingleOnes) {
  const int n = 200;
  std::vector<std::array<cplx, 2>> z;
  for (int p = 0; p < n; ++p) {
    const double a = 0.1 + 0.8 * std::fabs(std::sin(1.7 * p)), t = 0.37 * p;
    z.push_back({std::polar(a, t), std::polar(0.5 * a, t + 0.3 * p)});
  }
  z[150] = z[120];  // two equal largest candidates: the lower position must win
  z[120][0] *= 3.0;
  z[150][0] *= 3.0;
  FArray<cplx, 2> all = mode_of(z);
  FArray<double, 2> ph(Range{1, n}, Range{1, 4});
  const PhaseResult r = find_phase(all, n, ph);
  double amp = 0.0, phase = -1.0;
  for (int p = 0; p < n; ++p) {
    FArray<cplx, 2> one = mode_of({z[static_cast<std::size_t>(p)]});
    FArray<double, 2> row(Range{1, 1}, Range{1, 4});
    const PhaseResult rp = find_phase(one, 1, row);
    for (int c = 1; c <= 4; ++c) ASSERT_EQ(ph(p + 1, c), row(1, c)) << p;
    if (rp.amp > amp) {
      amp = rp.amp;
      phase = rp.ph;
    }
  }
  EXPECT_EQ(r.amp, amp);
  EXPECT_EQ(r.ph, phase);
}

}  // namespace
}  // namespace navek
