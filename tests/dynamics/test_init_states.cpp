// Initial magnetization states: lengths, empty cells, the vortex core rules, the layered vortex and the
// random starts.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>

#include "base/error.h"
#include "base/random.h"
#include "dynamics/init_states.h"
#include "tests/dynamics/sample_fixture.h"

namespace navek::test {
namespace {

struct States {
  Grid g;
  FArray<std::int32_t, 3> mask;
  FArray<double, 1> ms;
  FArray<double, 4> m;
  explicit States(Grid grid) : g(grid), mask(make_mask(grid)), ms(Range{1, grid.nmat}), m(make_field(grid)) {
    for (int mat = 1; mat <= g.nmat; ++mat) ms(mat) = 100.0 * mat;
    int n = 0;
    for (auto& v : mask) v = (n++ % 4 == 3) ? 0 : 1 + n % g.nmat;  // every fourth cell empty
    for (auto& v : m) v = 9.0;                                     // whatever M held before
  }
  double length(int i, int j, int k) const {
    return std::sqrt(m(i, j, k, 1) * m(i, j, k, 1) + m(i, j, k, 2) * m(i, j, k, 2) +
                     m(i, j, k, 3) * m(i, j, k, 3));
  }
  // Every empty cell is zero and every magnetic one has length ms (layers below `layers` only).
  void expect_lengths(int layers = 1 << 20) const {
    for (int i = 0; i <= g.nx; ++i)
      for (int j = 0; j <= g.ny; ++j)
        for (int k = 0; k <= g.nz; ++k) {
          const int mat = mask(i, j, k);
          if (mat == 0 || k >= layers)
            EXPECT_EQ(length(i, j, k), 0.0) << i << j << k;
          else
            EXPECT_NEAR(length(i, j, k), ms(mat), 1e-12 * ms(mat)) << i << j << k;
        }
  }
};

TEST(InitDir, UniformAlongTheDirectionWithTheLengthOfEachMaterial) {
  States s({3, 2, 1, 2});
  initdir(s.m, s.ms, s.mask, 2.0, 0.0, 0.0);
  s.expect_lengths();
  for (int i = 0; i <= 3; ++i)
    if (s.mask(i, 0, 0) != 0) {
      EXPECT_EQ(s.m(i, 0, 0, 1), s.ms(s.mask(i, 0, 0)));
    }
  initdir(s.m, s.ms, s.mask, 1.0, -2.0, 2.0);
  s.expect_lengths();
  EXPECT_NEAR(s.m(0, 0, 0, 2) / s.m(0, 0, 0, 1), -2.0, 1e-14);
}

TEST(InitDir, ZeroOrNonFiniteDirectionIsAClearError) {
  States s({1, 1, 0, 1});
  EXPECT_THROW(initdir(s.m, s.ms, s.mask, 0.0, 0.0, 0.0), RunError);
  EXPECT_THROW(initdir(s.m, s.ms, s.mask, std::nan(""), 0.0, 0.0), RunError);
}

struct CoreCase {
  const char* name;
  int nx, ny;
  std::vector<std::array<int, 2>> core;  // cells along +z
};

class VortexCore : public ::testing::TestWithParam<CoreCase> {};

TEST_P(VortexCore, CoreCellsPointAlongZAndTheRestCirculatesClockwise) {
  const CoreCase& c = GetParam();
  const Grid g{c.nx, c.ny, 1, 1};
  FArray<std::int32_t, 3> mask = make_mask(g);
  mask.fill(1);
  FArray<double, 1> ms(Range{1, 1});
  ms(1) = 800;
  FArray<double, 4> m = make_field(g);
  const double xc = 0.5 * c.nx, yc = 0.5 * c.ny;
  initvortex(m, ms, mask, xc, yc);
  for (int k = 0; k <= 1; ++k)
    for (int i = 0; i <= c.nx; ++i)
      for (int j = 0; j <= c.ny; ++j) {
        bool in_core = false;
        for (auto& q : c.core) in_core = in_core || (q[0] == i && q[1] == j);
        if (in_core) {
          EXPECT_EQ(m(i, j, k, 3), 800.0);
          EXPECT_EQ(m(i, j, k, 1), 0.0);
        } else {
          EXPECT_EQ(m(i, j, k, 3), 0.0) << i << " " << j;
          // Tangential and clockwise seen from +z: (dx, dy) x M has z component -|r| MS.
          const double dx = i - xc, dy = j - yc;
          EXPECT_NEAR(dx * m(i, j, k, 2) - dy * m(i, j, k, 1), -800.0 * std::hypot(dx, dy), 1e-9);
        }
      }
}

const CoreCase kCoreCases[] = {
    {"EvenEven", 4, 4, {{2, 2}}},
    {"OddOdd", 3, 3, {{1, 1}, {1, 2}, {2, 1}, {2, 2}}},
    {"EvenOdd", 4, 3, {{2, 1}, {2, 2}}},
};

INSTANTIATE_TEST_SUITE_P(Grids, VortexCore, ::testing::ValuesIn(kCoreCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InitVortex, RightOfTheCentrePointsAlongMinusYAndACellAtRadius09IsCore) {
  const Grid g{4, 4, 0, 1};
  FArray<std::int32_t, 3> mask = make_mask(g);
  mask.fill(1);
  FArray<double, 1> ms(Range{1, 1});
  ms(1) = 1.0;
  FArray<double, 4> m = make_field(g);
  initvortex(m, ms, mask, 2.0, 2.0);
  EXPECT_EQ(m(3, 2, 0, 2), -1.0);     // right of the centre
  EXPECT_EQ(m(2, 3, 0, 1), 1.0);      // above it
  initvortex(m, ms, mask, 0.1, 2.0);  // cell (1, 2) at exactly r = 0.9 (1 - 0.1 == 0.9 in doubles)
  EXPECT_EQ(m(1, 2, 0, 3), 1.0);
  EXPECT_EQ(m(2, 2, 0, 3), 0.0);
}

TEST(InitVortex9, SecondLayerCirculatesTheOtherWayAndFurtherLayersStayZero) {
  States s({4, 4, 2, 1});
  s.mask.fill(1);
  initvortex9(s.m, s.ms, s.mask, 2.0, 2.0);
  s.expect_lengths(2);
  EXPECT_EQ(s.m(3, 2, 0, 2), -100.0);
  EXPECT_EQ(s.m(3, 2, 1, 2), 100.0);
  EXPECT_EQ(s.m(2, 2, 1, 3), 100.0);  // core along +z in both layers
}

TEST(InitVortex9, SingleLayerGridGetsTheFirstVortexOnly) {
  States s({4, 4, 0, 1});
  s.mask.fill(1);
  initvortex9(s.m, s.ms, s.mask, 2.0, 2.0);  // must not write a second layer
  s.expect_lengths();
  EXPECT_EQ(s.m(3, 2, 0, 2), -100.0);
}

// Whatever the seed: every magnetic cell has the length MS of its material, empty cells are zero, the
// directions spread over the sphere, and a second start from the same engine differs in every component.
TEST(InitRandom, LengthsAreMsAndTwoStartsFromOneEngineDiffer) {
  for (const std::uint64_t seed : {1ull, 2ull, 7ull, 20261213ull, 0xfedcba9876543210ull}) {
    SCOPED_TRACE(seed);
    States s({5, 4, 2, 3});
    RandomEngine rng(seed);
    initrandom(s.m, s.ms, s.mask, rng);
    s.expect_lengths();
    FArray<double, 4> first = s.m;
    initrandom(s.m, s.ms, s.mask, rng);
    s.expect_lengths();
    int same = 0;
    for (std::size_t p = 0; p < first.size(); ++p)
      if (first.data()[p] != 0.0 && first.data()[p] == s.m.data()[p]) ++same;
    EXPECT_EQ(same, 0);
    // Directions spread over the sphere: the mean of each component is small (67 cells: its spread is
    // about 0.07).
    for (int c = 1; c <= 3; ++c) {
      double mean = 0;
      int n = 0;
      for (int i = 0; i <= 5; ++i)
        for (int j = 0; j <= 4; ++j)
          for (int k = 0; k <= 2; ++k)
            if (s.mask(i, j, k) != 0) {
              mean += s.m(i, j, k, c) / s.ms(s.mask(i, j, k));
              ++n;
            }
      EXPECT_LT(std::fabs(mean / n), 0.35);
    }
  }
}

// One seed gives one state, drawn three numbers per magnetic cell in the order of the cells, i
// outermost: the first draw goes to x, the second to z and the third to y.
TEST(InitRandom, ASeedGivesOneStateDrawnInCellOrder) {
  States s({2, 1, 1, 1});
  s.mask.fill(0);
  s.mask(1, 0, 0) = 1;
  s.mask(0, 1, 1) = 1;  // visited first: i outermost
  RandomEngine rng(42), again(42), draws(42);
  initrandom(s.m, s.ms, s.mask, rng);
  FArray<double, 4> first = s.m;
  initrandom(s.m, s.ms, s.mask, again);
  for (std::size_t p = 0; p < first.size(); ++p) EXPECT_EQ(first.data()[p], s.m.data()[p]);
  for (const auto& [i, j, k] : {std::array<int, 3>{0, 1, 1}, std::array<int, 3>{1, 0, 0}}) {
    const double a1 = draws.uniform() - 0.5, a2 = draws.uniform() - 0.5, a3 = draws.uniform() - 0.5;
    const double r = std::sqrt(a1 * a1 + a2 * a2 + a3 * a3);
    EXPECT_EQ(first(i, j, k, 1), a1 / r * 100.0);
    EXPECT_EQ(first(i, j, k, 2), a3 / r * 100.0);
    EXPECT_EQ(first(i, j, k, 3), a2 / r * 100.0);
  }
}

// The program's engine is seeded from the clocks: two runs start from different random states.
TEST(InitRandom, ClockSeededEnginesOfTwoRunsDiffer) {
  States s({3, 3, 1, 1});
  RandomEngine run1 = RandomEngine::from_clock(), run2 = RandomEngine::from_clock();
  initrandom(s.m, s.ms, s.mask, run1);
  const FArray<double, 4> first = s.m;
  initrandom(s.m, s.ms, s.mask, run2);
  int same = 0;
  for (std::size_t p = 0; p < first.size(); ++p)
    if (first.data()[p] != 0.0 && first.data()[p] == s.m.data()[p]) ++same;
  EXPECT_EQ(same, 0);
}

}  // namespace
}  // namespace navek::test
