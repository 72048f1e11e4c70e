// Relaxations: the energy never rises along a damped Runge-Kutta relaxation, a cell turns onto its field,
// an elongated element ends along its long axis, a permalloy disk keeps its vortex, both methods reach the
// same state, and the stop rules, limits and degenerate cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>

#include "base/random.h"
#include "dynamics/init_states.h"
#include "dynamics/relax.h"
#include "tests/dynamics/sample_fixture.h"
#include "tests/support/run_navek.h"

namespace navek::test {
namespace {

constexpr double kMsPy = 800.0;  // permalloy, emu/cm^3
constexpr double kAPy = 1.3e8;   // 1.3e-6 erg/cm with lengths in nm

// Progress lines written to a file, read back as rows of numbers.
struct Progress {
  TempDir dir;
  io::TextOut out{(dir / "progress.txt").string(), io::Writing::kStandardOutput};
  std::vector<std::vector<double>> rows() {
    out.close();
    std::vector<std::vector<double>> r;
    for (const std::string& line : split_lines(read_file(dir / "progress.txt"))) {
      std::istringstream ss(line);
      std::vector<double> v;
      std::string tok;
      while (ss >> tok) {
        try {
          v.push_back(std::stod(tok));
        } catch (...) {
        }
      }
      r.push_back(v);
    }
    return r;
  }
};

FArray<std::int32_t, 3> box_mask(const Grid& g) {
  FArray<std::int32_t, 3> mask = make_mask(g);
  mask.fill(1);
  return mask;
}

std::array<double, 3> mean_direction(const FArray<double, 4>& m, const FArray<std::int32_t, 3>& mask,
                                     double ms) {
  std::array<double, 3> s{0, 0, 0};
  long n = 0;
  for (long i = 0; i <= mask.ubound(0); ++i)
    for (long j = 0; j <= mask.ubound(1); ++j)
      for (long k = 0; k <= mask.ubound(2); ++k)
        if (mask(i, j, k) != 0) {
          ++n;
          for (int c = 0; c < 3; ++c) s[c] += m(i, j, k, c + 1) / ms;
        }
  for (double& v : s) v /= static_cast<double>(n);
  return s;
}

// Whatever the random start, the damped run's energy never rises.
TEST(RelaxRk4, EnergyNeverRisesAlongADampedRelaxationInZeroField) {
  for (const std::uint64_t seed : {1ull, 2ull, 3ull}) {
    SCOPED_TRACE(seed);
    const Grid g{5, 2, 1, 1};
    FieldSample s = permalloy_box(g, 10.0);
    const FieldContext f = s.context(1, 0.5);
    FArray<double, 4> m = make_field(g), h0 = make_field(g);
    RandomEngine rng(seed);
    initrandom(m, s.ms, s.mask, rng);
    Progress p;
    const RelaxOutcome r = relaxrk4(m, f, h0, 1.0, 2e-5, 1e-7, p.out);
    EXPECT_TRUE(r.converged);
    const auto rows = p.rows();
    ASSERT_GT(rows.size(), 10u);
    EXPECT_EQ(rows[0][0], 0.0);  // the first line shows the start time 0
    for (std::size_t k = 1; k + 1 < rows.size(); ++k) {
      ASSERT_EQ(rows[k].size(), 2u);
      EXPECT_LE(rows[k][1], rows[k - 1][1] + 1e-9 * std::fabs(rows[k - 1][1])) << "step " << k;
    }
    EXPECT_EQ(rows.back().size(), 1u);  // "time spent " and the seconds
    expect_lengths(m, s.mask, kMsPy);
  }
}

// The alignment relaxation turns each cell along its field, the damping term included; that term turns
// the field away from M wherever M is not in equilibrium, so alignment runs without damping (the
// equilibrium does not depend on it). It also needs fields that outweigh a cell's own demagnetizing
// field, which points against M.
TEST(Relaxations, ASingleCellTurnsOntoTheField) {
  for (int method = 0; method < 2; ++method) {
    SCOPED_TRACE(method == 0 ? "Runge-Kutta" : "alignment");
    FieldSample s = single_cube_cell(kMsPy);
    FArray<double, 4> m = make_field(s.g), h = make_field(s.g);
    m(0, 0, 0, 3) = kMsPy;
    h(0, 0, 0, 1) = 6000.0;
    h(0, 0, 0, 2) = -8000.0;
    Progress p;
    if (method == 0) {
      relaxrk4(m, s.context(1, 0.5), h, 1.0, 1e-5, 1e-10, p.out);
    } else {
      relax(m, h, s.context(1, 0.0), 0.5, 1e-12, p.out);
    }
    EXPECT_NEAR(m(0, 0, 0, 1), 0.6 * kMsPy, 1e-3 * kMsPy);
    EXPECT_NEAR(m(0, 0, 0, 2), -0.8 * kMsPy, 1e-3 * kMsPy);
    EXPECT_NEAR(m(0, 0, 0, 3), 0.0, 1e-3 * kMsPy);
  }
}

TEST(Relaxations, AThinElongatedElementEndsAlongItsLongAxis) {
  const Grid g{15, 3, 0, 1};  // 80 x 20 x 5 nm of 5 nm cells
  for (int method = 0; method < 2; ++method) {
    SCOPED_TRACE(method == 0 ? "Runge-Kutta" : "alignment");
    FieldSample s = permalloy_box(g, 5.0);
    FArray<double, 4> m = make_field(g), h = make_field(g);
    initdir(m, s.ms, s.mask, 1.0, 2.0, 0.5);  // mostly across the element
    Progress p;
    RelaxOutcome r;
    if (method == 0)
      r = relaxrk4(m, s.context(1, 1.0), h, 1.0, 5e-6, 1e-9, p.out, 100000);
    else
      r = relax(m, h, s.context(1, 0.0), 0.3, 1e-9, p.out, 100000);
    EXPECT_TRUE(r.converged);
    const auto mean = mean_direction(m, s.mask, kMsPy);
    EXPECT_GT(std::fabs(mean[0]), 0.95);
    expect_lengths(m, s.mask, kMsPy);
  }
}

TEST(Relaxations, BothMethodsReachTheSameEquilibrium) {
  const Grid g{7, 3, 1, 1};
  FieldSample s = permalloy_box(g, 5.0);
  FArray<double, 4> h0 = make_field(g);
  for (int i = 0; i <= g.nx; ++i)
    for (int j = 0; j <= g.ny; ++j)
      for (int k = 0; k <= g.nz; ++k) h0(i, j, k, 2) = 200.0;  // 200 Oe along y
  FArray<double, 4> m1 = make_field(g);
  initdir(m1, s.ms, s.mask, 1.0, 0.3, 0.0);
  FArray<double, 4> m2 = m1, h2 = h0;
  Progress p1, p2;
  EXPECT_TRUE(relaxrk4(m1, s.context(1, 1.0), h0, 1.0, 5e-6, 1e-10, p1.out, 100000).converged);
  EXPECT_TRUE(relax(m2, h2, s.context(1, 0.0), 0.3, 1e-10, p2.out, 100000).converged);
  const auto a = mean_direction(m1, s.mask, kMsPy), b = mean_direction(m2, s.mask, kMsPy);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(a[c], b[c], 2e-3) << c;
  EXPECT_GT(a[1], 0.1);  // the field pulled it off the axis
}

// A disk 200 nm across and 20 nm thick of 5 nm cells (more than 300 cells: the FFT field).
FieldSample permalloy_disk() {
  const Grid g{39, 39, 3, 1};
  FArray<std::int32_t, 3> mask = make_mask(g);
  for (int i = 0; i <= 39; ++i)
    for (int j = 0; j <= 39; ++j) {
      const double x = i + 0.5 - 20.0, y = j + 0.5 - 20.0;
      if (x * x + y * y <= 400.0)
        for (int k = 0; k <= 3; ++k) mask(i, j, k) = 1;
    }
  return FieldSample(g, std::move(mask), {kMsPy}, dipole_tensor(g, 5.0, {kAPy}, {kMsPy}));
}

TEST(Relaxations, APermalloyDiskStaysAVortexAndAUniformStartEndsNoLower) {
  FieldSample s = permalloy_disk();
  const FieldContext f = s.context(2, 1.0);
  ASSERT_GT(f.cells.size(), 300u);
  FArray<double, 4> m = make_field(s.g), h = make_field(s.g);
  initvortex(m, s.ms, s.mask, 19.5, 19.5);
  Progress p;
  EXPECT_TRUE(relaxrk4(m, f, h, 1.0, 5e-6, 1e-12, p.out).converged);
  const double e_vortex = p.rows().end()[-2][1];
  // The core (the four cells about the centre) points along +z in every layer; away from it the
  // magnetization lies in the plane and circulates clockwise.
  for (int k = 0; k <= 3; ++k) {
    EXPECT_GT(m(19, 19, k, 3), 0.5 * kMsPy);
    EXPECT_GT(m(20, 20, k, 3), 0.5 * kMsPy);
    for (int i : {4, 35}) {
      const double dx = i - 19.5, dy = 0.5;
      const double tangential = (dy * m(i, 20, k, 1) - dx * m(i, 20, k, 2)) / std::hypot(dx, dy);
      EXPECT_GT(tangential, 0.95 * kMsPy) << i << " " << k;
    }
  }
  const auto mean = mean_direction(m, s.mask, kMsPy);
  EXPECT_LT(std::hypot(mean[0], mean[1]), 0.02);
  expect_lengths(m, s.mask, kMsPy);

  FArray<double, 4> mu = make_field(s.g), hu = make_field(s.g);
  initdir(mu, s.ms, s.mask, 1.0, 0.0, 0.0);
  Progress pu;
  relaxrk4(mu, f, hu, 1.0, 5e-6, 1e-12, pu.out);
  const double e_uniform = pu.rows().end()[-2][1];
  EXPECT_GE(e_uniform, e_vortex - 1e-9 * std::fabs(e_vortex));
}

TEST(RelaxRk4, NeverStopsAfterItsFirstStepAndStopsOnTheSecondWhenTheDropIsSmall) {
  FieldSample s = single_cube_cell(kMsPy);
  const FieldContext f = s.context(1, 0.5);
  FArray<double, 4> m = make_field(s.g), h = make_field(s.g);
  m(0, 0, 0, 1) = kMsPy;
  h(0, 0, 0, 3) = 100.0;
  Progress p;
  const RelaxOutcome r = relaxrk4(m, f, h, 2.0, 1e-4, 1.0, p.out);  // any fall is small enough
  EXPECT_TRUE(r.converged);
  EXPECT_EQ(r.steps, 2);
  const auto rows = p.rows();
  EXPECT_EQ(rows[0][0], 0.0);
  EXPECT_DOUBLE_EQ(rows[1][0], 0.5e-4);  // the start time of the second step over GYRO
}

TEST(RelaxRk4, AnExactEquilibriumEndsAtOnce) {
  FieldSample s = single_cube_cell(kMsPy);
  const FieldContext f = s.context(1, 0.5);
  FArray<double, 4> m = make_field(s.g), h = make_field(s.g);
  m(0, 0, 0, 3) = kMsPy;
  h(0, 0, 0, 3) = 100.0;
  Progress p;
  const RelaxOutcome r = relaxrk4(m, f, h, 1.0, 1e-4, 1e-6, p.out);
  EXPECT_TRUE(r.converged);
  EXPECT_EQ(r.steps, 1);
}

// An energy that stays the same to the last bit has settled, like a small fall: a precession about the
// field keeps M.H at 0 once the rounding of the first steps has died out. A rising energy never ends
// the run.
TEST(RelaxRk4, AnUnchangedEnergyEndsOnTheSecondStepARisingOneHitsTheStepLimit) {
  FieldSample s = single_cube_cell(kMsPy);
  FArray<double, 4> m = make_field(s.g), h = make_field(s.g);
  m(0, 0, 0, 1) = kMsPy;
  h(0, 0, 0, 3) = 100.0;
  Progress p;
  RelaxOutcome r = relaxrk4(m, s.context(1, 0.0), h, 1.0, 1e-3, 1e-30, p.out, 50);
  EXPECT_TRUE(r.converged);
  EXPECT_FALSE(r.limit_reached);
  EXPECT_LT(r.steps, 10);
  const auto rows = p.rows();  // a line per step, then the time spent
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(r.steps) + 1);
  ASSERT_GE(r.steps, 2);
  EXPECT_EQ(rows[r.steps - 2][1], rows[r.steps - 1][1]);

  // Negative damping turns M away from the field: the energy rises at every step.
  m = make_field(s.g);
  m(0, 0, 0, 1) = kMsPy;
  Progress rising;
  r = relaxrk4(m, s.context(1, -0.01), h, 1.0, 1e-3, 1e-30, rising.out, 50);
  EXPECT_TRUE(r.limit_reached);
  EXPECT_FALSE(r.converged);
  EXPECT_EQ(r.steps, 50);
}

TEST(RelaxRk4, ANaNEnergyEndsTheTrial) {
  FieldSample s = single_cube_cell(kMsPy);
  FArray<double, 4> m = make_field(s.g), h = make_field(s.g);
  m(0, 0, 0, 1) = kMsPy;
  h(0, 0, 0, 3) = std::nan("");
  Progress p;
  const RelaxOutcome r = relaxrk4(m, s.context(1, 0.5), h, 1.0, 1e-3, 1e-6, p.out);
  EXPECT_TRUE(r.diverged);
  EXPECT_EQ(r.steps, 1);
}

TEST(Relax, WithAHugeToleranceRunsNoIterationAndLeavesTheFieldOfTheUnchangedState) {
  const Grid g{2, 1, 0, 1};
  FieldSample s(g, box_mask(g), {kMsPy}, random_tensor(g, 7));
  const FieldContext f = s.context(1, 0.1);
  FArray<double, 4> m = make_field(g), h = make_field(g);
  RandomEngine rng(5);
  initrandom(m, s.ms, s.mask, rng);
  for (auto& v : h) v = 5.0;
  FArray<double, 4> expect = h, m0 = m;
  add_field(f, m, expect);
  Progress p;
  const RelaxOutcome r = relax(m, h, f, 0.5, 1e10, p.out);
  EXPECT_EQ(r.steps, 0);
  for (std::size_t q = 0; q < h.size(); ++q) {
    EXPECT_EQ(h.data()[q], expect.data()[q]);
    EXPECT_EQ(m.data()[q], m0.data()[q]);
  }
}

TEST(Relax, LeavesTheFieldOfTheStateBeforeTheLastAlignment) {
  const Grid g{3, 1, 0, 1};
  FieldSample s = permalloy_box(g, 5.0);
  const FieldContext f = s.context(1);
  FArray<double, 4> m = make_field(g), h = make_field(g);
  RandomEngine rng(6);
  initrandom(m, s.ms, s.mask, rng);
  Progress p;
  const RelaxOutcome r = relax(m, h, f, 0.5, 1e-3, p.out);
  const auto rows = p.rows();
  ASSERT_EQ(static_cast<long>(rows.size()), r.steps);
  for (std::size_t k = 0; k < rows.size(); ++k) EXPECT_EQ(rows[k][0], static_cast<double>(k + 1));
  EXPECT_LE(rows.back()[1], 1e-3);
  FArray<double, 4> fresh = make_field(g);
  add_field(f, m, fresh);
  double diff = 0;
  for (std::size_t q = 0; q < h.size(); ++q) diff = std::max(diff, std::fabs(h.data()[q] - fresh.data()[q]));
  EXPECT_GT(diff, 0.0);  // not recomputed for the final state
}

TEST(AlignFields, MixesTheFieldsAndLeavesACellWithoutDirectionAsItWas) {
  const Grid g{1, 0, 0, 1};
  FArray<std::int32_t, 3> mask = box_mask(g);
  FArray<double, 1> ms(Range{1, 1});
  ms(1) = 2.0;
  FArray<double, 4> m = make_field(g), hn = make_field(g), ho = make_field(g);
  m(1, 0, 0, 3) = 2.0;
  hn(0, 0, 0, 1) = 3.0;
  ho(0, 0, 0, 2) = 4.0;
  hn(1, 0, 0, 1) = 1.0;  // 0.5 * 1 + 0.5 * (-1) = 0
  ho(1, 0, 0, 1) = -1.0;
  EXPECT_EQ(alignfields(m, mask, hn, ho, 0.5, ms), 1);
  EXPECT_DOUBLE_EQ(m(0, 0, 0, 1), 1.2);
  EXPECT_DOUBLE_EQ(m(0, 0, 0, 2), 1.6);
  EXPECT_EQ(m(1, 0, 0, 3), 2.0);
}

TEST(DeltaMeasure, ZeroForEqualStatesAndTwoForAReversal) {
  const Grid g{2, 1, 0, 2};
  FArray<std::int32_t, 3> mask = box_mask(g);
  mask(0, 0, 0) = 2;
  mask(1, 1, 0) = 0;
  FArray<double, 1> ms(Range{1, 2});
  ms(1) = 800;
  ms(2) = 300;
  FArray<double, 4> a = make_field(g);
  initdir(a, ms, mask, 0.0, 1.0, 0.0);
  FArray<double, 4> b = a;
  const MagneticCells cells = magnetic_cells(mask);
  EXPECT_EQ(delta_measure(cells, ms, a, b), 0.0);
  initdir(b, ms, mask, 0.0, -1.0, 0.0);
  EXPECT_DOUBLE_EQ(delta_measure(cells, ms, a, b), 2.0);
}

}  // namespace
}  // namespace navek::test
