// The dynamic matrices: the closed-form pair block and the dense assembly against the block written out
// term by term (cross products with the Levi-Civita symbol, damping, spin current, rotation into the two
// frames, row means over shared positions), and the sparse rows against the dense matrix, against
// the plain list of entries in pair order and against the test of every pair.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/resources.h"
#include "eigen/dynamic_matrix.h"
#include "eigen/frame.h"
#include "tests/eigen/hand_state.h"
#include "tests/eigen/sparse_reference.h"
#include "tests/support/memory_group.h"

namespace navek {
namespace {

int eps(int a, int b, int c) {
  if ((a == 1 && b == 2 && c == 3) || (a == 2 && b == 3 && c == 1) || (a == 3 && b == 1 && c == 2)) return 1;
  if ((a == 1 && b == 3 && c == 2) || (a == 3 && b == 2 && c == 1) || (a == 2 && b == 1 && c == 3)) return -1;
  return 0;
}

// The block of the pair (r1, r2) as the linearisation defines it, term by term.
void block_by_definition(const RunState& st, int i1, int j1, int k1, int i2, int j2, int k2,
                         double tt[2][2]) {
  const auto& m = st.dyn.m;
  const auto& h = st.dyn.h;
  const double ms1 = st.sample.ms(st.sample.masque(i1, j1, k1));
  const int mat2 = st.sample.masque(i2, j2, k2);
  double m1[4];
  for (int c = 1; c <= 3; ++c) m1[c] = m(i1, j1, k1, c);
  double te[4][4] = {}, to[4][4] = {};
  for (int a = 1; a <= 3; ++a)
    for (int c = 1; c <= 3; ++c)
      for (int b = 1; b <= 3; ++b)
        for (int d = 1; d <= 3; ++d)
          te[a][c] += eps(a, b, d) * m1[b] * st.sample.aij(i1 - i2, j1 - j2, k1 - k2, d, c, mat2);
  const bool self = i1 == i2 && j1 == j2 && k1 == k2;
  if (self)
    for (int a = 1; a <= 3; ++a)
      for (int c = 1; c <= 3; ++c)
        for (int b = 1; b <= 3; ++b) te[a][c] += eps(a, c, b) * h(i1, j1, k1, b);
  for (int a = 1; a <= 3; ++a)
    for (int c = 1; c <= 3; ++c) {
      to[a][c] = te[a][c];
      for (int b = 1; b <= 3; ++b)
        for (int d = 1; d <= 3; ++d) to[a][c] += eps(a, b, d) * st.dyn.beta * m1[b] * te[d][c] / ms1;
    }
  if (self) {
    const double s = (m1[1] * st.dyn.mp[0] + m1[2] * st.dyn.mp[1] + m1[3] * st.dyn.mp[2]) / ms1;
    for (int c = 1; c <= 3; ++c) to[c][c] -= s;
  }
  const Frame f1 = calcmatr(m1[1], m1[2], m1[3]);
  const Frame f2 = calcmatr(m(i2, j2, k2, 1), m(i2, j2, k2, 2), m(i2, j2, k2, 3));
  for (int a = 1; a <= 2; ++a)
    for (int c = 1; c <= 2; ++c) {
      double t = 0;
      for (int u = 1; u <= 3; ++u)
        for (int w = 1; w <= 3; ++w) t += f1(u, a) * to[u][w] * f2(w, c);
      tt[a - 1][c - 1] = t;
    }
}

// The dense matrix by definition: every ordered pair added at its positions, rows divided by the counts.
std::vector<double> dense_by_definition(const RunState& st) {
  const EigenState& e = st.eigen;
  const long n = 2L * e.nmag;
  std::vector<double> a(static_cast<std::size_t>(n * n), 0.0);
  const SampleState& s = st.sample;
  for (int i1 = 0; i1 <= s.nx; ++i1)
    for (int j1 = 0; j1 <= s.ny; ++j1)
      for (int k1 = 0; k1 <= s.nz; ++k1) {
        if (!s.masque(i1, j1, k1)) continue;
        for (int i2 = 0; i2 <= s.nx; ++i2)
          for (int j2 = 0; j2 <= s.ny; ++j2)
            for (int k2 = 0; k2 <= s.nz; ++k2) {
              if (!s.masque(i2, j2, k2)) continue;
              double tt[2][2];
              block_by_definition(st, i1, j1, k1, i2, j2, k2, tt);
              const long r = 2L * (e.num(i1, j1, k1) - 1), c = 2L * (e.num(i2, j2, k2) - 1);
              for (int x = 0; x < 2; ++x)
                for (int y = 0; y < 2; ++y) a[static_cast<std::size_t>((c + y) * n + r + x)] += tt[x][y];
            }
      }
  for (long p = 0; p < e.nmag; ++p)
    for (long c = 0; c < n; ++c)
      for (int x = 0; x < 2; ++x) a[static_cast<std::size_t>(c * n + 2 * p + x)] /= e.degr(p + 1);
  return a;
}

// A state far from equilibrium: every cell magnetized its own way (one near the +z pole, one along -z,
// one with no magnetization at all), an arbitrary field, damping, spin current, two materials, two layers.
RunState rough_state() {
  RunState st;
  test::make_grid(st, 3, 2, 1, 5, 4, 3, {{1.3e8, 800}, {0.7e8, 1100}});
  const SampleState& s = st.sample;
  int c = 0;
  for (int i = 0; i <= 3; ++i)
    for (int j = 0; j <= 2; ++j)
      for (int k = 0; k <= 1; ++k) {
        ++c;
        if (c % 7 == 3) continue;  // a few empty cells
        st.sample.masque(i, j, k) = c % 3 == 0 ? 2 : 1;
      }
  test::make_tensor(st, true);
  for (int i = 0; i <= 3; ++i)
    for (int j = 0; j <= 2; ++j)
      for (int k = 0; k <= 1; ++k) {
        const int mat = s.masque(i, j, k);
        if (!mat) continue;
        const double t = 0.3 + 0.37 * i + 0.21 * j - 0.5 * k, p = 0.9 * i - 0.4 * j + k;
        const double u[3] = {std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t)};
        for (int a = 1; a <= 3; ++a) st.dyn.m(i, j, k, a) = s.ms(mat) * u[a - 1];
      }
  st.dyn.m(0, 0, 0, 1) = 1e-5, st.dyn.m(0, 0, 0, 2) = 0, st.dyn.m(0, 0, 0, 3) = 800;  // within the pole rule
  st.dyn.m(1, 1, 1, 1) = 0, st.dyn.m(1, 1, 1, 2) = 0, st.dyn.m(1, 1, 1, 3) = -1100;
  for (int a = 1; a <= 3; ++a) st.dyn.m(3, 2, 0, a) = 0.0;  // zero magnetization: zero frame
  st.dyn.beta = 0.03;
  st.dyn.mp = {1.5, -2.0, 0.7};
  test::effective_field(st, {100, -300, 2000});
  return st;
}

TEST(DynamicMatrix, DenseAssemblyEqualsTheDefinition) {
  for (const BlockSizes& b : {BlockSizes{1, 1, 1}, BlockSizes{2, 1, 2}, BlockSizes{4, 3, 2}}) {
    SCOPED_TRACE(b.s1 * 100 + b.s2 * 10 + b.s3);
    RunState st = rough_state();
    test::number_by_hand(st, b);
    const std::vector<double> want = dense_by_definition(st);
    const DenseMatrix got = assemble_dense(test::equilibrium_of(st));
    ASSERT_EQ(got.n, 2 * st.eigen.nmag);
    double scale = 0;
    for (double v : want) scale = std::max(scale, std::fabs(v));
    for (std::size_t e = 0; e < want.size(); ++e) EXPECT_NEAR(got.a[e], want[e], 1e-13 * scale) << e;
  }
}

TEST(DynamicMatrix, ZeroMagnetizationGivesZeroBlocks) {
  RunState st = rough_state();
  test::number_by_hand(st);
  const DenseMatrix a = assemble_dense(test::equilibrium_of(st));
  const long p = st.eigen.num(3, 2, 0) - 1;
  for (long c = 0; c < a.n; ++c) {
    EXPECT_EQ(a(2 * p, c), 0.0);
    EXPECT_EQ(a(2 * p + 1, c), 0.0);
    EXPECT_EQ(a(c, 2 * p), 0.0);
    EXPECT_EQ(a(c, 2 * p + 1), 0.0);
  }
}

TEST(DynamicMatrix, AssemblyDoesNotDependOnTheThreadCount) {
  RunState st = rough_state();
  test::number_by_hand(st, {2, 1, 2});
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  const DenseMatrix one = assemble_dense(test::equilibrium_of(st));
  omp_set_num_threads(4);
  const DenseMatrix four = assemble_dense(test::equilibrium_of(st));
  omp_set_num_threads(threads);
  for (long e = 0; e < static_cast<long>(one.n) * one.n; ++e) EXPECT_EQ(one.a[e], four.a[e]);
}

SparseRows sparse_of(const RunState& st, double rcut) {
  const Equilibrium eq = test::equilibrium_of(st);
  const PairBlocks pb(eq);
  const NearColumns near(pb, st.sample.dx, st.sample.dy, st.sample.dz, rcut);
  SparseRows a = sparse_layout(pb, near);
  sparse_fill(a, pb, near, st.eigen.degr);
  return a;
}

std::vector<double> test_vector(long n) {
  std::vector<double> x(static_cast<std::size_t>(n));
  for (long i = 0; i < n; ++i) x[static_cast<std::size_t>(i)] = std::sin(1.7 * i + 0.3) + 0.1 * (i % 5);
  return x;
}

// With a cut-off beyond the sample the sparse rows hold the dense matrix, also when positions hold
// several cells (their rows are means, as in the dense matrix).
TEST(DynamicMatrix, SparseWithLargeCutOffIsTheDenseMatrix) {
  for (const BlockSizes& b : {BlockSizes{1, 1, 1}, BlockSizes{2, 2, 1}, BlockSizes{2, 1, 2}}) {
    SCOPED_TRACE(b.s1 * 100 + b.s2 * 10 + b.s3);
    RunState st = rough_state();
    test::number_by_hand(st, b);
    const SparseRows s = sparse_of(st, 1e6);
    const DenseMatrix d = assemble_dense(test::equilibrium_of(st));
    ASSERT_EQ(s.n, d.n);
    const long ncell = static_cast<long>(test::count_cells(st));
    EXPECT_EQ(s.npair, ncell * ncell);
    std::vector<double> dense_of_sparse(static_cast<std::size_t>(d.n) * d.n, 0.0);
    for (long r = 0; r < s.n; ++r)
      for (std::int64_t e = s.row_start[r]; e < s.row_start[r + 1]; ++e)
        dense_of_sparse[static_cast<std::size_t>(s.col[e]) * d.n + r] += s.val[e];
    double scale = 0;
    for (long e = 0; e < static_cast<long>(d.n) * d.n; ++e) scale = std::max(scale, std::fabs(d.a[e]));
    for (long e = 0; e < static_cast<long>(d.n) * d.n; ++e)
      EXPECT_NEAR(dense_of_sparse[static_cast<std::size_t>(e)], d.a[e], 1e-13 * scale) << e;
  }
}

// The compressed rows keep, within each row, the entries in the order of the pairs: the product sums
// exactly as the plain entry list (pairs with the row cell slowest, four entries each) does, whatever
// the thread count.
TEST(DynamicMatrix, SparseProductSumsInPairOrder) {
  RunState st = rough_state();
  test::number_by_hand(st, {2, 1, 1});
  const double rcut = 7.0;
  const SparseRows s = sparse_of(st, rcut);
  const Equilibrium eq = test::equilibrium_of(st);
  const PairBlocks pb(eq);
  const std::vector<double> x = test_vector(s.n);
  std::vector<double> want(static_cast<std::size_t>(s.n), 0.0);
  std::int64_t npair = 0;
  for (std::size_t r1 = 0; r1 < pb.cells(); ++r1)
    for (std::size_t r2 = 0; r2 < pb.cells(); ++r2) {
      const double di = pb.i(r2) - pb.i(r1), dj = pb.j(r2) - pb.j(r1), dk = pb.k(r2) - pb.k(r1);
      if (std::sqrt(di * di * 25 + dj * dj * 16 + dk * dk * 9) > rcut) continue;
      ++npair;
      double b[4];
      pb.block(r1, r2, b);
      const double d = st.eigen.degr(pb.position(r1));
      const long r = 2 * (pb.position(r1) - 1), c = 2 * (pb.position(r2) - 1);
      want[static_cast<std::size_t>(r)] += b[0] / d * x[static_cast<std::size_t>(c)];
      want[static_cast<std::size_t>(r)] += b[2] / d * x[static_cast<std::size_t>(c + 1)];
      want[static_cast<std::size_t>(r + 1)] += b[1] / d * x[static_cast<std::size_t>(c)];
      want[static_cast<std::size_t>(r + 1)] += b[3] / d * x[static_cast<std::size_t>(c + 1)];
    }
  EXPECT_EQ(s.npair, npair);
  const int threads = omp_get_max_threads();
  for (int t : {1, 3}) {
    omp_set_num_threads(t);
    std::vector<double> y(static_cast<std::size_t>(s.n), -1.0);
    sparse_product(s, x.data(), y.data());
    for (long r = 0; r < s.n; ++r)
      EXPECT_EQ(y[static_cast<std::size_t>(r)], want[static_cast<std::size_t>(r)]) << r;
  }
  omp_set_num_threads(threads);
}

TEST(DynamicMatrix, CutOffCountsPairsWithinTheDistance) {
  // A single layer of 3 x 2 cells 5 x 4 x 3, all magnetic.
  RunState st;
  test::make_grid(st, 2, 1, 0, 5, 4, 3, {{1.3e8, 800}});
  for (int i = 0; i <= 2; ++i)
    for (int j = 0; j <= 1; ++j) st.sample.masque(i, j, 0) = 1;
  test::make_tensor(st, true);
  test::magnetize(st, {0, 0, 1});
  test::effective_field(st, {0, 0, 1000});
  test::number_by_hand(st);
  struct Case {
    double rcut;
    std::int64_t npair;
  } cases[] = {
      {-1, 0},                           // nothing
      {0, 6},                            // each cell with itself
      {4, 6 + 6},                        // and its neighbour along y, exactly at the distance
      {5, 6 + 6 + 8},                    // and along x
      {std::sqrt(41.0), 6 + 6 + 8 + 8},  // and the diagonal ones
      {1e9, 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rcut);
    const SparseRows s = sparse_of(st, c.rcut);
    EXPECT_EQ(s.npair, c.npair);
    EXPECT_EQ(s.row_start.back(), 4 * c.npair);
    EXPECT_EQ(static_cast<std::int64_t>(s.val.size()), 4 * c.npair);
  }
}

// A sample of (nx + 1) x (ny + 1) x (nz + 1) cells of edges dx, dy, dz and two materials: every seventh
// cell empty, or, with `every` > 0, only every `every`-th cell magnetic; each cell magnetized its own
// way, in its effective field.
RunState holed_sample(int nx, int ny, int nz, double dx, double dy, double dz, int every) {
  RunState st;
  test::make_grid(st, nx, ny, nz, dx, dy, dz, {{1.3e8, 800}, {0.7e8, 1100}});
  int c = 0;
  for (int i = 0; i <= nx; ++i)
    for (int j = 0; j <= ny; ++j)
      for (int k = 0; k <= nz; ++k) {
        ++c;
        if (every > 0 ? c % every != 1 : c % 7 == 3) continue;
        st.sample.masque(i, j, k) = c % 3 == 0 ? 2 : 1;
      }
  test::make_tensor(st, true);
  for (int i = 0; i <= nx; ++i)
    for (int j = 0; j <= ny; ++j)
      for (int k = 0; k <= nz; ++k) {
        const int mat = st.sample.masque(i, j, k);
        if (!mat) continue;
        const double t = 0.3 + 0.37 * i + 0.21 * j - 0.5 * k, p = 0.9 * i - 0.4 * j + 0.3 * k;
        const double u[3] = {std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t)};
        for (int a = 1; a <= 3; ++a) st.dyn.m(i, j, k, a) = st.sample.ms(mat) * u[a - 1];
      }
  st.dyn.beta = 0.02;
  test::effective_field(st, {100, -300, 2000});
  return st;
}

// Columns (i, j) of the grid that hold magnetic cells.
long held_columns(const RunState& st) {
  long n = 0;
  for (int i = 0; i <= st.sample.nx; ++i)
    for (int j = 0; j <= st.sample.ny; ++j) {
      bool held = false;
      for (int k = 0; k <= st.sample.nz; ++k) held = held || st.sample.masque(i, j, k) != 0;
      n += held;
    }
  return n;
}

struct SparseCase {
  const char* name;
  int nx, ny, nz;
  double dx, dy, dz;
  int every;
  double rcut;
  BlockSizes blocks;
};

// Boxes with holes, films, thin layers, cells spread over a large grid; cut-offs of nothing, of each
// cell alone, exactly at an offset's length, of a few cells and beyond the sample; positions of one cell
// and of blocks. The walks over the offsets and over the held columns both occur.
const SparseCase kSparseCases[] = {
    {"box: nothing", 8, 6, 4, 5, 4, 3, 0, -1, {}},
    {"box: each cell with itself", 8, 6, 4, 5, 4, 3, 0, 0, {}},
    {"box: exactly the layer distance", 8, 6, 4, 5, 4, 3, 0, 3, {}},
    {"box: exactly sqrt(5^2 + 3^2)", 8, 6, 4, 5, 4, 3, 0, std::sqrt(34.0), {}},
    {"box: exactly sqrt(5^2 + 4^2 + 2^2 3^2)", 8, 6, 4, 5, 4, 3, 0, std::sqrt(77.0), {}},
    {"box: a few cells", 8, 6, 4, 5, 4, 3, 0, 11, {}},
    {"box: beyond the sample", 8, 6, 4, 5, 4, 3, 0, 1e6, {}},
    {"box in blocks of 2 x 1 x 2", 8, 6, 4, 5, 4, 3, 0, 7, {2, 1, 2}},
    {"box in blocks of 3 x 2 x 5, beyond the sample", 8, 6, 4, 5, 4, 3, 0, 1e6, {3, 2, 5}},
    {"film: each cell with itself", 11, 9, 0, 5, 4, 3, 0, 0, {}},
    {"film: exactly 2 dx", 11, 9, 0, 5, 4, 3, 0, 10, {}},
    {"film: a few cells, blocks of 2 x 2", 11, 9, 0, 5, 4, 3, 0, 13, {2, 2, 1}},
    {"film: beyond the sample", 11, 9, 0, 5, 4, 3, 0, 1e6, {}},
    {"thin layers: part of the column", 2, 1, 39, 5, 5, 0.5, 0, 6, {}},
    {"thin layers: exactly 8 layers", 2, 1, 39, 5, 5, 0.5, 0, 4, {}},
    {"thin layers in blocks of 1 x 1 x 4", 2, 1, 39, 5, 5, 0.5, 0, 9, {1, 1, 4}},
    {"thin layers: beyond the sample", 2, 1, 39, 5, 5, 0.5, 0, 1e6, {}},
    {"spread cells: a few cells", 14, 12, 2, 5, 4, 3, 11, 12, {}},
    {"spread cells: beyond the sample", 14, 12, 2, 5, 4, 3, 11, 1e6, {}},
    {"spread cells in blocks of 4 x 4 x 3", 14, 12, 2, 5, 4, 3, 11, 40, {4, 4, 3}},
};

// The column walk finds exactly the pairs that the test of every pair finds, in the same order: the
// same row layout, columns and values, bit for bit, on any thread count.
TEST(DynamicMatrix, SparseColumnWalkEqualsTheTestOfEveryPair) {
  const int threads = omp_get_max_threads();
  bool by_offset = false, by_column = false;
  for (const SparseCase& c : kSparseCases) {
    SCOPED_TRACE(c.name);
    RunState st = holed_sample(c.nx, c.ny, c.nz, c.dx, c.dy, c.dz, c.every);
    test::number_by_hand(st, c.blocks);
    const Equilibrium eq = test::equilibrium_of(st);
    const PairBlocks pb(eq);
    const SparseRows want = test::sparse_of_all_pairs(pb, st.eigen.degr, c.dx, c.dy, c.dz, c.rcut);
    const NearColumns near(pb, c.dx, c.dy, c.dz, c.rcut);
    (static_cast<long>(near.walk()) < held_columns(st) ? by_offset : by_column) = true;
    for (int t : {1, 3}) {
      SCOPED_TRACE(t);
      omp_set_num_threads(t);
      SparseRows got = sparse_layout(CellList(eq), near);
      EXPECT_EQ(got.n, want.n);
      EXPECT_EQ(got.npair, want.npair);
      EXPECT_EQ(got.row_start, want.row_start);
      sparse_fill(got, pb, near, st.eigen.degr);
      EXPECT_EQ(got.col, want.col);
      ASSERT_EQ(got.val.size(), want.val.size());
      for (std::size_t e = 0; e < want.val.size(); ++e)
        ASSERT_EQ(std::memcmp(&got.val[e], &want.val[e], sizeof(double)), 0) << e;
    }
  }
  omp_set_num_threads(threads);
  EXPECT_TRUE(by_offset);
  EXPECT_TRUE(by_column);
}

// A count that passes its limit stops there and ends the run with the memory refusal of a request known
// from below; one that passes it only with its last cell, or never, is complete.
TEST(DynamicMatrix, SparseCountStopsAtItsMemoryLimit) {
  RunState st = rough_state();
  test::number_by_hand(st);
  const Equilibrium eq = test::equilibrium_of(st);
  const CellList cells(eq);
  const NearColumns near(cells, st.sample.dx, st.sample.dy, st.sample.dz, 1e6);
  const std::int64_t ncell = static_cast<std::int64_t>(cells.cells());
  const std::int64_t all = ncell * ncell;  // every cell pairs with every cell
  const auto error_of = [&](double stop_bytes) -> std::string {
    try {
      sparse_layout(cells, near, stop_bytes);
    } catch (const RunError& e) {
      return e.what();
    }
    return "";
  };
  const int threads = omp_get_max_threads();
  omp_set_num_threads(1);
  // One thread counts the cells in order: the first cell's pairs pass a limit of 10 pairs.
  const test::RefusalWords words = test::refusal_words();
  EXPECT_EQ(error_of(480.0).rfind("the sparse dynamic matrix of more than " + std::to_string(ncell) +
                                      " cell pairs needs more than " + bytes_text(48.0 * ncell) +
                                      " of memory, more than " + words.bound + "480 bytes " + words.whole,
                                  0),
            0u)
      << error_of(480.0);
  for (int t : {1, 2, 5}) {
    SCOPED_TRACE(t);
    omp_set_num_threads(t);
    const std::string e = error_of(480.0);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(e, m,
                                  std::regex("^the sparse dynamic matrix of more than ([0-9]+) cell pairs "
                                             "needs more than [0-9.]+ (bytes|kB) of memory, more than ")))
        << e;
    EXPECT_NE(e.find(words.bound + "480 bytes " + words.whole), std::string::npos) << e;
    const std::int64_t counted = std::stoll(m[1]);
    EXPECT_GT(48 * counted, 480);
    EXPECT_LT(counted, all);
    EXPECT_EQ(error_of(48.0 * (all - 1)), "");  // passed only with the last cell: complete
    EXPECT_EQ(sparse_layout(cells, near, 48.0 * all).npair, all);
  }
  omp_set_num_threads(threads);
}

}  // namespace
}  // namespace navek
