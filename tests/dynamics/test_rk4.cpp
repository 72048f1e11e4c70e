// The Runge-Kutta step: precession of a single cell at the field's angular frequency with |M| = MS kept,
// the decay of the angle under damping at the rate the damping term implies, the applied field of a
// stage, the energy of the starting state, and the degenerate cases.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>

#include "base/random.h"
#include "dynamics/init_states.h"
#include "dynamics/rk4.h"
#include "tests/dynamics/sample_fixture.h"

namespace navek::test {
namespace {

struct Spin {
  double theta, phi, length;
};

Spin spin_of(const FArray<double, 4>& m, int i = 0, int j = 0, int k = 0) {
  const double x = m(i, j, k, 1), y = m(i, j, k, 2), z = m(i, j, k, 3);
  const double r = std::sqrt(x * x + y * y + z * z);
  return {std::acos(z / r), std::atan2(y, x), r};
}

// A cube cell of MS 800 tilted by theta0 from +z in a field of 1000 Oe along z; GYRO = 1 (internal
// time). The demagnetizing self field is parallel to M and exerts no torque.
struct Precession : ::testing::TestWithParam<double> {};

TEST_P(Precession, AtTheFieldFrequencyWithTheAngleDecayingAsTheDampingImplies) {
  const double beta = GetParam();
  const double ms = 800.0, hz = 1000.0, theta0 = 0.5;
  FieldSample s = single_cube_cell(ms);
  const FieldContext f = s.context(1, beta);
  FArray<double, 4> m = make_field(s.g), h0 = make_field(s.g);
  h0(0, 0, 0, 3) = hz;
  m(0, 0, 0, 1) = ms * std::sin(theta0);
  m(0, 0, 0, 3) = ms * std::cos(theta0);
  RkWorkspace ws(m);
  const AppliedField applied{&h0, nullptr, 0.0};
  const double dt = 0.05 / hz;  // 0.05 rad per step
  double t = 0.0, phase = 0.0, last = 0.0;
  for (int n = 0; n < 400; ++n) {
    iterate(m, f, applied, dt, t, ws);
    t += dt;
    const Spin sp = spin_of(m);
    double d = sp.phi - last;
    if (d < -M_PI) d += 2 * M_PI;
    phase += d;
    last = sp.phi;
    ASSERT_NEAR(sp.length, ms, 1e-12 * ms);
  }
  // dM/dt = -M x H turns M counter-clockwise about +z at the rate |H| (GYRO = 1).
  EXPECT_NEAR(phase, hz * t, 2e-6);
  if (beta == 0.0) {
    // Undamped, the motion is linear and the phase per step is exactly that of the classical
    // fourth-order scheme, arg(1 + z + z^2/2 + z^3/6 + z^4/24) with z = i H dt, a lag of (H dt)^5/120.
    const std::complex<double> z(0.0, hz * dt);
    const std::complex<double> amp = 1.0 + z + z * z / 2.0 + z * z * z / 6.0 + z * z * z * z / 24.0;
    EXPECT_NEAR(phase, 400 * std::arg(amp), 1e-10);
  }
  // With the damping term beta M x H / MS: tan(theta/2) = tan(theta0/2) exp(-beta H t).
  const Spin sp = spin_of(m);
  EXPECT_NEAR(std::tan(sp.theta / 2), std::tan(theta0 / 2) * std::exp(-beta * hz * t), 1e-8);
}

INSTANTIATE_TEST_SUITE_P(Damping, Precession, ::testing::Values(0.0, 0.02, 0.2));

TEST(RungeKuttaStep, FftAndDirectSumFollowTheSameTrajectory) {
  const Grid g{3, 2, 1, 2};
  FArray<std::int32_t, 3> mask = make_mask(g);
  int n = 0;
  for (auto& v : mask) v = (n++ % 5 == 4) ? 0 : 1 + n % 2;
  FieldSample s(g, std::move(mask), {800.0, 500.0}, dipole_tensor(g, 5.0, {1.3e8, 2e8}, {800.0, 500.0}));
  FArray<double, 4> m1 = make_field(g), h0 = make_field(g);
  for (auto& v : h0) v = 50.0;
  RandomEngine rng(11);
  initrandom(m1, s.ms, s.mask, rng);
  FArray<double, 4> m2 = m1;
  FArray<std::complex<double>, 4> hrf(Range{0, g.nx}, Range{0, g.ny}, Range{0, g.nz}, Range{1, 3});
  for (auto& v : hrf) v = {3.0, -1.0};
  const AppliedField applied{&h0, &hrf, 2.0};
  RkWorkspace ws(m1);
  const FieldContext fd = s.context(1, 0.01, {0, 5, 0}), ff = s.context(2, 0.01, {0, 5, 0});
  double t = 0;
  for (int k = 0; k < 20; ++k) {
    const RkStep a = iterate(m1, fd, applied, 2e-6, t, ws);
    const RkStep b = iterate(m2, ff, applied, 2e-6, t, ws);
    EXPECT_NEAR(a.e, b.e, 1e-9 * std::fabs(a.e));
    t += 2e-6;
  }
  for (std::size_t p = 0; p < m1.size(); ++p) EXPECT_NEAR(m1.data()[p], m2.data()[p], 1e-8);
}

// The energy per magnetic cell and the sum of M that a step reports are those of its starting state in
// its full field; on a grid of many rows, they and the step are the same bits on one thread and on four.
struct SumCase {
  const char* name;
  Grid grid;
  int fmode;
};

class RungeKuttaSums : public ::testing::TestWithParam<SumCase> {};

TEST_P(RungeKuttaSums, EnergyAndMeanAreThoseOfTheStartingStateOnAnyThreadCount) {
  const Grid& g = GetParam().grid;
  FArray<std::int32_t, 3> mask = make_mask(g);
  long n = 0;
  for (auto& v : mask) v = n++ % 7 == 3 ? 0 : 1;
  FieldSample s(g, std::move(mask), {800.0}, random_tensor(g, 5));
  const FieldContext f = s.context(GetParam().fmode, 0.1, {1, 2, 3});
  FArray<double, 4> m = make_field(g), h0 = make_field(g), h = make_field(g);
  for (auto& v : h0) v = 12.0;
  RandomEngine rng(12);
  initrandom(m, s.ms, s.mask, rng);
  h = h0;
  add_field(f, m, h);
  double e = 0, sum[3] = {0, 0, 0}, scale = 0;
  long cells = 0;
  for (int i = 0; i <= g.nx; ++i)
    for (int j = 0; j <= g.ny; ++j)
      for (int k = 0; k <= g.nz; ++k)
        if (s.mask(i, j, k) != 0) {
          ++cells;
          for (int c = 1; c <= 3; ++c) {
            e -= m(i, j, k, c) * h(i, j, k, c);
            scale += std::fabs(m(i, j, k, c) * h(i, j, k, c));
            sum[c - 1] += m(i, j, k, c);
          }
        }
  const int threads = omp_get_max_threads();
  RkStep r[2];
  FArray<double, 4> mr[2] = {m, m};
  for (int run = 0; run < 2; ++run) {
    omp_set_num_threads(run == 0 ? 1 : 4);
    RkWorkspace ws(mr[run]);
    r[run] = iterate(mr[run], f, {&h0, nullptr, 0.0}, 1e-5, 0.0, ws);
  }
  omp_set_num_threads(threads);
  // The step itself does not depend on which thread takes which rows.
  for (std::size_t p = 0; p < m.size(); ++p) ASSERT_EQ(mr[1].data()[p], mr[0].data()[p]) << p;
  EXPECT_NEAR(r[0].e, e / static_cast<double>(cells), 1e-13 * scale / static_cast<double>(cells));
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(r[0].msum[c], sum[c], 1e-12 * 800.0 * static_cast<double>(cells));
  EXPECT_EQ(r[1].e, r[0].e);
  EXPECT_EQ(r[1].msum, r[0].msum);
}

const SumCase kSumCases[] = {
    {"SixCellsDirectSum", {2, 1, 0, 1}, 1},
    {"TenThousandCellsFft", {99, 49, 1, 1}, 2},
};

INSTANTIATE_TEST_SUITE_P(Grids, RungeKuttaSums, ::testing::ValuesIn(kSumCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RungeKuttaStep, ZeroStepOnlyRenormalisesAndEmptyCellsKeepTheirValue) {
  const Grid g{1, 0, 0, 1};
  FArray<std::int32_t, 3> mask = make_mask(g);
  mask(0, 0, 0) = 1;
  FieldSample s(g, std::move(mask), {800.0}, random_tensor(g, 6));
  const FieldContext f = s.context(1, 0.3);
  FArray<double, 4> m = make_field(g), h0 = make_field(g);
  m(0, 0, 0, 1) = 30.0;
  m(0, 0, 0, 2) = 40.0;
  m(1, 0, 0, 3) = 7.0;  // an empty cell holding something
  RkWorkspace ws(m);
  iterate(m, f, {&h0, nullptr, 0.0}, 0.0, 0.0, ws);
  EXPECT_DOUBLE_EQ(m(0, 0, 0, 1), 480.0);
  EXPECT_DOUBLE_EQ(m(0, 0, 0, 2), 640.0);
  EXPECT_EQ(m(0, 0, 0, 3), 0.0);
  h0(0, 0, 0, 2) = 100.0;
  for (int k = 0; k < 5; ++k) iterate(m, f, {&h0, nullptr, 0.0}, 1e-3, 0.0, ws);
  EXPECT_EQ(m(1, 0, 0, 3), 7.0);
  EXPECT_EQ(m(1, 0, 0, 1), 0.0);
}

TEST(RungeKuttaStep, AlignedStateHasZeroTorqueAndStaysPut) {
  FieldSample s = single_cube_cell(800.0);
  const FieldContext f = s.context(1);
  FArray<double, 4> m = make_field(s.g), h0 = make_field(s.g);
  m(0, 0, 0, 2) = 800.0;
  h0(0, 0, 0, 2) = 50.0;
  RkWorkspace ws(m);
  const RkStep r = iterate(m, f, {&h0, nullptr, 0.0}, 1e-3, 0.0, ws);
  EXPECT_TRUE(r.still);
  EXPECT_EQ(m(0, 0, 0, 2), 800.0);
  EXPECT_EQ(m(0, 0, 0, 1), 0.0);
}

TEST(RungeKuttaStep, ZeroVectorCellStaysZeroWithoutSpreadingNaN) {
  const Grid g{2, 0, 0, 1};
  FArray<std::int32_t, 3> mask = make_mask(g);
  mask.fill(1);
  FieldSample s(g, std::move(mask), {800.0}, dipole_tensor(g, 5.0, {1.3e8}, {800.0}));
  FArray<double, 4> m = make_field(g), h0 = make_field(g);
  m(0, 0, 0, 1) = 800.0;
  m(2, 0, 0, 3) = 800.0;  // cell 1 is magnetic but zero
  for (int fmode : {1, 2}) {
    const FieldContext f = s.context(fmode, 0.1);
    RkWorkspace ws(m);
    const RkStep r = iterate(m, f, {&h0, nullptr, 0.0}, 1e-4, 0.0, ws);
    EXPECT_EQ(r.zero_cells, 1);
    for (double v : m) ASSERT_TRUE(std::isfinite(v));
    EXPECT_EQ(m(1, 0, 0, 1), 0.0);
  }
}

// A step far too large for the field blows the stage states up. Where the squares of the result
// overflow while its components are finite, the vector still goes back on the sphere (it used to be
// divided down to a zero vector, which then stayed zero); where the components themselves are no longer
// finite, the step says so, and no cell is ever left at zero.
TEST(RungeKuttaStep, AnOversizedStepKeepsTheSphereOrReportsTheLostCells) {
  const double ms = 800.0;
  FieldSample s = single_cube_cell(ms);
  const FieldContext f = s.context(1, 0.5);
  FArray<double, 4> h0 = make_field(s.g);
  h0(0, 0, 0, 3) = 1000.0;
  bool lost = false;
  for (double dt = 1e-3; dt < 1e40; dt *= 10.0) {
    SCOPED_TRACE(dt);
    FArray<double, 4> m = make_field(s.g);
    m(0, 0, 0, 1) = ms * std::sin(0.5);
    m(0, 0, 0, 3) = ms * std::cos(0.5);
    RkWorkspace ws(m);
    const RkStep r = iterate(m, f, {&h0, nullptr, 0.0}, dt, 0.0, ws);
    EXPECT_EQ(r.zero_cells, 0);
    if (r.lost_cells > 0) {
      lost = true;
      continue;
    }
    EXPECT_NEAR(spin_of(m).length, ms, 1e-12 * ms);
  }
  EXPECT_TRUE(lost);  // the largest steps do lose the cell
}

// A single cell precessing about its field at the angular frequency H (GYRO = 1) is the linear case of
// the step: the precessing part of M is multiplied by R = 1 + z + z^2/2 + z^3/6 + z^4/24, z = i H dt,
// whose modulus stays below 1 up to H dt = 2 sqrt(2). Up to that limit no step reads as unstable at any
// cone angle, though near it a step turns the cell by up to pi; beyond it the first step does, at the
// angle the cell turned, when that angle and the growth |R| are large enough, and a small cone opens up
// step by step until they are. A light damping (0.02) pulls the vector towards the field and lengthens
// it a little: no warning up to H dt = 2.7 there.
TEST(RungeKuttaStep, TheStabilityMeasureFollowsTheLimitOfTheScheme) {
  const double ms = 800.0, hz = 1000.0;
  FieldSample s = single_cube_cell(ms);
  FArray<double, 4> h0 = make_field(s.g);
  h0(0, 0, 0, 3) = hz;
  for (double beta : {0.0, 0.02}) {
    const FieldContext f = s.context(1, beta);
    for (double theta0 : {0.05, 0.5, M_PI / 2, 2.5}) {
      for (double hdt : {0.01, 0.5, 1.0, 2.0, 2.5, 2.7, 2.8, 2.82, 2.9, 3.2, 4.0}) {
        SCOPED_TRACE(std::to_string(beta) + " " + std::to_string(theta0) + " " + std::to_string(hdt));
        FArray<double, 4> m = make_field(s.g);
        m(0, 0, 0, 1) = ms * std::sin(theta0);
        m(0, 0, 0, 3) = ms * std::cos(theta0);
        RkWorkspace ws(m);
        double most = 0.0;
        for (int n = 0; n < 40; ++n)
          most = std::max(most, iterate(m, f, {&h0, nullptr, 0.0}, hdt / hz, 0.0, ws).unstable_turn);
        if (hdt < (beta == 0.0 ? 2.0 * std::sqrt(2.0) : 2.75)) {
          EXPECT_EQ(most, 0.0);
          continue;
        }
        if (hdt < 2.0 * std::sqrt(2.0)) continue;
        EXPECT_GT(most, kUnstableTurn);  // a small cone opens up step by step until it counts
        if (beta != 0.0) continue;
        // The first step, undamped: the angle between M and the image of M under R about +z.
        FArray<double, 4> m1 = make_field(s.g);
        m1(0, 0, 0, 1) = ms * std::sin(theta0);
        m1(0, 0, 0, 3) = ms * std::cos(theta0);
        const RkStep first = iterate(m1, f, {&h0, nullptr, 0.0}, hdt / hz, 0.0, ws);
        const std::complex<double> z(0.0, hdt);
        const std::complex<double> r = 1.0 + z + z * z / 2.0 + z * z * z / 6.0 + z * z * z * z / 24.0;
        const double x0 = std::sin(theta0), c0 = std::cos(theta0);
        const double x1 = r.real() * x0, y1 = r.imag() * x0;  // the image of (x0, 0, c0)
        const double angle = std::acos((x0 * x1 + c0 * c0) / std::sqrt(x1 * x1 + y1 * y1 + c0 * c0));
        const double growth = std::sqrt(x1 * x1 + y1 * y1 + c0 * c0) - 1.0;
        if (angle > kUnstableTurn && growth > kUnstableGrowth)
          EXPECT_NEAR(first.unstable_turn, angle, 1e-9);
        else
          EXPECT_EQ(first.unstable_turn, 0.0);  // a small cone turns by less than the threshold
      }
    }
  }
}

TEST(AppliedField, StaticFieldPlusTheRealPartOfTheDriveAtTheStageTime) {
  const Grid g{1, 0, 0, 1};
  FArray<double, 4> h0 = make_field(g), h = make_field(g);
  FArray<std::complex<double>, 4> hrf(Range{0, 1}, Range{0, 0}, Range{0, 0}, Range{1, 3});
  h0(1, 0, 0, 2) = 5.0;
  hrf(1, 0, 0, 2) = {2.0, 3.0};
  const double omega = 1.5, t = 0.7;
  inith(h, {&h0, &hrf, omega}, t);
  EXPECT_NEAR(h(1, 0, 0, 2), 5.0 + 2.0 * std::cos(omega * t) + 3.0 * std::sin(omega * t), 1e-14);
  EXPECT_EQ(h(0, 0, 0, 1), 0.0);
  inith(h, {&h0, &hrf, 0.0}, t);  // no frequency: the constant real part
  EXPECT_EQ(h(1, 0, 0, 2), 7.0);
  inith(h, {&h0, nullptr, 0.0}, t);
  EXPECT_EQ(h(1, 0, 0, 2), 5.0);
}

TEST(Torque, MinusMCrossHOnMagneticCellsOnly) {
  const Grid g{1, 0, 0, 1};
  FArray<std::int32_t, 3> mask = make_mask(g);
  mask(0, 0, 0) = 1;
  FArray<double, 4> m = make_field(g), h = make_field(g), tq = make_field(g);
  for (auto& v : tq) v = 9.0;
  m(0, 0, 0, 1) = 1.0;
  h(0, 0, 0, 2) = 2.0;
  m(1, 0, 0, 1) = 1.0;
  h(1, 0, 0, 2) = 2.0;
  calctorque(m, h, tq, mask);
  EXPECT_EQ(tq(0, 0, 0, 3), -2.0);
  EXPECT_EQ(tq(1, 0, 0, 3), 0.0);
  EXPECT_EQ(tq(1, 0, 0, 1), 0.0);
}

}  // namespace
}  // namespace navek::test
