// The Arnoldi path: its lowest modes agree with the dense solution (dense and sparse matrices, single and
// shared positions), the driver's report of ARPACK errors, its printed table and summary, and the modes
// formed from Ritz pairs in ascending order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <vector>

#include "eigen/arnoldi.h"
#include "eigen/dense_solver.h"
#include "tests/eigen/hand_state.h"
#include "tests/support/run_navek.h"

namespace navek {
namespace {

struct Ritz {
  FArray<double, 2> d, v;
  std::int32_t nconv = 0;
  FArray<cplx, 1> w;
  FArray<cplx, 3> modes;
  std::vector<std::string> lines;
  std::string err;
};

// Runs the Arnoldi path for `modes` modes with a basis of `basis` (both doubled as the command does);
// `sparse` takes the sparse matrix of the pairs within rcut, otherwise the dense one.
Ritz arnoldi(const RunState& st, int modes, int basis, bool sparse, double rcut = 0.0) {
  Ritz r;
  const int nev = 2 * modes, ncv = 2 * basis, nmag = st.eigen.nmag;
  r.d.allocate(Range{1, ncv}, Range{1, 3});
  r.v.allocate(Range{1, 2 * nmag}, Range{1, ncv});
  test::TempDir dir;
  testing::internal::CaptureStderr();
  {
    io::TextOut out((dir / "stdout.txt").string(), io::Writing::kStandardOutput);
    if (!sparse)
      calcmatrix_ns(test::equilibrium_of(st), nev, ncv, r.d, r.v, r.nconv, out);
    else
      calcmatrix_s(test::equilibrium_of(st), nev, ncv, st.sample.dx, st.sample.dy, st.sample.dz, rcut, r.d,
                   r.v, r.nconv, out);
    out.close();
  }
  r.err = testing::internal::GetCapturedStderr();
  r.lines = test::split_lines(test::read_file(dir / "stdout.txt"));
  const std::int32_t kept = count_kept(r.d, r.nconv);
  r.w.allocate(Range{1, kept});
  r.modes.allocate(Range{1, nmag}, Range{1, 2}, Range{1, kept});
  sort_ar(r.v, r.d, r.modes, r.w, nmag, r.nconv, kept);
  return r;
}

FArray<cplx, 1> dense_frequencies(const RunState& st) {
  const int nmag = st.eigen.nmag;
  FArray<cplx, 1> w(Range{1, nmag});
  FArray<cplx, 3> modes(Range{1, nmag}, Range{1, 2}, Range{1, nmag}), modesl = modes;
  test::TempDir dir;
  io::TextOut out((dir / "o.txt").string(), io::Writing::kStandardOutput);
  calcmatrix(test::equilibrium_of(st), w, modes, modesl, out);
  return w;
}

RunState chain(int ncell, double beta) {
  RunState st;
  test::make_grid(st, ncell - 1, 0, 0, 5, 5, 5, {{1.3e8, 800}});
  for (int i = 0; i < ncell; ++i) st.sample.masque(i, 0, 0) = 1;
  test::make_tensor(st, true);
  st.dyn.beta = beta;
  test::magnetize(st, {0, 0, 1});
  test::effective_field(st, {0, 0, 10000});
  return st;
}

RunState element() {
  RunState st;
  test::make_grid(st, 5, 3, 0, 5, 5, 3, {{1.3e8, 800}});
  for (int i = 0; i <= 5; ++i)
    for (int j = 0; j <= 3; ++j)
      if ((i - 2.5) * (i - 2.5) / 9 + (j - 1.5) * (j - 1.5) / 4 <= 1.0) st.sample.masque(i, j, 0) = 1;
  test::make_tensor(st, true);
  st.dyn.beta = 0.01;
  test::magnetize(st, {0, 0, 1});
  test::effective_field(st, {0, 0, 15000});
  return st;
}

void expect_lowest_agree(const FArray<cplx, 1>& arnoldi, const FArray<cplx, 1>& dense, int count) {
  ASSERT_GE(arnoldi.extent(0), count);
  for (int k = 1; k <= count; ++k) {
    EXPECT_NEAR(arnoldi(k).real(), dense(k).real(), 1e-8 * dense(k).real()) << k;
    EXPECT_NEAR(arnoldi(k).imag(), dense(k).imag(), 1e-8 * dense(k).real()) << k;
  }
}

struct PathCase {
  const char* name;
  RunState (*make)();
  BlockSizes blocks;
  bool sparse;
};

RunState chain20() {
  return chain(20, 0.0);
}
RunState damped_chain() {
  return chain(16, 0.02);
}

// The dense and the sparse Arnoldi matrices (with a cut-off beyond the sample) give the lowest modes of the
// dense solution, also with positions that hold several cells.
TEST(Arnoldi, LowestModesAgreeWithTheDenseSolution) {
  const PathCase cases[] = {
      {"chain, dense", chain20, {1, 1, 1}, false},
      {"chain, sparse", chain20, {1, 1, 1}, true},
      {"damped chain, dense", damped_chain, {1, 1, 1}, false},
      {"element, dense", element, {1, 1, 1}, false},
      {"element, sparse", element, {1, 1, 1}, true},
      {"element in blocks, dense", element, {2, 2, 1}, false},
      {"element in blocks, sparse", element, {2, 2, 1}, true},
      {"chain in blocks, sparse", chain20, {2, 1, 1}, true},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunState st = c.make();
    test::number_by_hand(st, c.blocks);
    const FArray<cplx, 1> dense = dense_frequencies(st);
    const int basis = std::min(10, st.eigen.nmag), modes = std::min(4, basis - 2);
    const Ritz r = arnoldi(st, modes, basis, c.sparse, 1e3);
    EXPECT_EQ(r.err, "");
    EXPECT_GE(r.nconv, 2 * modes);
    std::cout << c.name << " nmag " << st.eigen.nmag << " " << r.lines[r.lines.size() - 4] << "\n";
    expect_lowest_agree(r.w, dense, 3);
    // Positive frequencies, ascending; residuals small.
    for (int k = 1; k <= r.w.extent(0); ++k) {
      EXPECT_GT(r.w(k).real(), 0.0);
      if (k > 1) {
        EXPECT_LE(r.w(k - 1).real(), r.w(k).real());
      }
    }
    for (int j = 1; j <= r.nconv; ++j) EXPECT_LT(r.d(j, 3), 1e-10) << j;
  }
}

TEST(Arnoldi, PrintedLinesOfAConvergedRun) {
  RunState st = chain(10, 0.0);
  test::number_by_hand(st);
  const Ritz r = arnoldi(st, 2, 6, false);
  ASSERT_EQ(r.nconv, 4);
  std::vector<std::string> want_tail = {
      "  ",
      "  ",
      "  _NDRV1 ",
      "  ====== ",
      "  ",
      "  Size of the matrix is " + io::free_int(20),
      "  The number of Ritz values requested is " + io::free_int(4),
      "  The number of Arnoldi vectors generated (NCV) is " + io::free_int(12),
      "  What portion of the spectrum: SM",
      "  The number of converged Ritz values is " + io::free_int(4),
  };
  // matrix created, blank, title, dashes, column header, 4 rows, closing blank, then the summary.
  ASSERT_GE(r.lines.size(), 1u + 1 + 2 + 1 + 4 + 1 + 13 + 1);
  EXPECT_EQ(r.lines[0].rfind(" matrix created", 0), 0u);
  EXPECT_EQ(r.lines[1], "");
  EXPECT_EQ(r.lines[2], " Ritz values (Real,Imag) and relative residuals");
  EXPECT_EQ(r.lines[3], " " + std::string(46, '-'));
  EXPECT_EQ(r.lines[4], "               Col   1       Col   2       Col   3");
  EXPECT_EQ(r.lines[5].substr(0, 11), "  Row   1: ");
  EXPECT_EQ(r.lines[5].size(), 11u + 3 * 14);
  for (std::size_t i = 0; i < want_tail.size(); ++i) EXPECT_EQ(r.lines[9 + i], want_tail[i]) << i;
  EXPECT_EQ(r.lines[19].rfind("  The number of Implicit Arnoldi update iterations taken is ", 0), 0u);
  EXPECT_EQ(r.lines[20].rfind("  The number of OP*x is ", 0), 0u);
  // ARPACK replaces the tolerance 0 by the machine precision and the summary shows that value.
  EXPECT_EQ(r.lines[21], "  The convergence criterion is " + io::free_real(1.1102230246251565e-16));
  EXPECT_EQ(r.lines[22], "  ");
  EXPECT_EQ(r.lines[23].rfind(" matrix solved", 0), 0u);
  EXPECT_EQ(r.lines.size(), 24u);
}

TEST(Arnoldi, IterationErrorKeepsNoModes) {
  // A basis not larger than the request plus one: ARPACK refuses it.
  RunState st = chain(10, 0.0);
  test::number_by_hand(st);
  const Ritz r = arnoldi(st, 2, 2, false);
  EXPECT_EQ(r.nconv, 0);
  EXPECT_EQ(r.w.extent(0), 0);
  const std::vector<std::string> want = {"  ", "  Error with _naupd, info = " + io::free_int(-3),
                                         "  Check the documentation of _naupd", "  "};
  ASSERT_EQ(r.lines.size(), 6u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.lines[1 + i], want[i]);
  EXPECT_NE(r.err.find("NAVEK warning: "), std::string::npos);
  EXPECT_NE(r.err.find("INFO = -3"), std::string::npos) << r.err;
}

TEST(Arnoldi, MatrixThatIsNotFiniteIsNotIterated) {
  for (bool sparse : {false, true}) {
    SCOPED_TRACE(sparse);
    RunState st = chain(10, 0.0);
    st.dyn.h(3, 0, 0, 3) = NAN;
    test::number_by_hand(st);
    const Ritz r = arnoldi(st, 2, 6, sparse, 1e3);
    EXPECT_EQ(r.nconv, 0);
    EXPECT_EQ(r.w.extent(0), 0);
    EXPECT_NE(r.err.find("not finite"), std::string::npos) << r.err;
    EXPECT_EQ(r.lines.size(), sparse ? 3u : 2u);
  }
}

TEST(Arnoldi, SparseSizeLine) {
  RunState st = chain(10, 0.0);
  test::number_by_hand(st);
  // rcut = 0: the ten cells with themselves, 10 pairs among 10 positions.
  Ritz r = arnoldi(st, 2, 6, true, 0.0);
  EXPECT_EQ(r.lines[0], "3 elements  10.00%");
  // Nearest neighbours too: 28 pairs.
  r = arnoldi(st, 2, 6, true, 5.0);
  EXPECT_EQ(r.lines[0], "5 elements  28.00%");
  // No pair at all: the product is zero, every Ritz value is zero and none is kept.
  r = arnoldi(st, 2, 6, true, -1.0);
  EXPECT_EQ(r.lines[0], "0 elements   0.00%");
  EXPECT_EQ(r.w.extent(0), 0);
}

TEST(Arnoldi, RitzTableLayout) {
  FArray<double, 2> d(Range{1, 4}, Range{1, 3});
  d(1, 1) = -1.5, d(1, 2) = 1234.5678, d(1, 3) = 2.5e-15;
  d(2, 1) = 0.0, d(2, 2) = -1e100, d(2, 3) = NAN;
  test::TempDir dir;
  {
    io::TextOut out((dir / "t.txt").string(), io::Writing::kStandardOutput);
    print_ritz_table(out, d, 2, "Title");
    out.close();
  }
  EXPECT_EQ(test::read_file(dir / "t.txt"),
            "\n"
            " Title\n"
            " -----\n"
            "               Col   1       Col   2       Col   3\n"
            "  Row   1:   -1.50000D+00   1.23457D+03   2.50000D-15\n"
            "  Row   2:    0.00000D+00  -1.00000+100           NaN\n"
            "  \n");
}

// Ritz pairs into modes: only positive imaginary parts count, each with the next column as imaginary
// part of its vector; the order is ascending in frequency, with the selection sort's order among equals.
TEST(Arnoldi, ModesFromRitzPairs) {
  const int nmag = 1, ncv = 9;
  FArray<double, 2> d(Range{1, ncv}, Range{1, 3}), v(Range{1, 2}, Range{1, ncv});
  // j:      1    2     3    4    5    6     7    8    9
  // im:     3   -3     0    1   -1    2    -2    2    (last: no partner column)
  const double im[] = {3, -3, 0, 1, -1, 2, -2, 2, 5};
  for (int j = 1; j <= ncv; ++j) {
    d(j, 1) = -0.125 * j;
    d(j, 2) = im[j - 1];
    v(1, j) = j, v(2, j) = 10 * j;
  }
  EXPECT_EQ(count_kept(d, 9), 4);
  EXPECT_EQ(count_kept(d, 5), 2);
  FArray<cplx, 1> w(Range{1, 4});
  FArray<cplx, 3> modes(Range{1, nmag}, Range{1, 2}, Range{1, 4});
  sort_ar(v, d, modes, w, nmag, 9, 4);
  // Collected: j=1 (3), j=4 (1), j=6 (2), j=8 (2). Sorted: 1 (j4), then the two 2s, then 3 (j1).
  EXPECT_EQ(w(1), cplx(1, 0.5));
  EXPECT_EQ(w(4), cplx(3, 0.125));
  EXPECT_EQ(modes(1, 1, 1), cplx(4, 5));
  EXPECT_EQ(modes(1, 2, 1), cplx(40, 50));
  EXPECT_EQ(modes(1, 1, 4), cplx(1, 2));
  // The selection sort moves the first of the largest to the end: j=6, j=8 (equal) end as j=8, j=6?
  // Pass L=4: max 3 at 1 -> swap(1,4): [j8? ...]; worked out: [j8, j4, j6, j1] -> L=3: first max 2 at 1
  // -> swap(1,3): [j6, j4, j8] -> L=2: max 2 at 1 -> swap(1,2): [j4, j6] -> order j4, j6, j8, j1.
  EXPECT_EQ(w(2), cplx(2, 0.75));
  EXPECT_EQ(w(3), cplx(2, 1.0));
  // Three equal frequencies a, b, c end as b, c, a.
  FArray<double, 2> d3(Range{1, 7}, Range{1, 3}), v3(Range{1, 2}, Range{1, 7});
  for (int j = 1; j <= 7; ++j) d3(j, 2) = j % 2 ? 1.0 : -1.0, d3(j, 1) = -j, v3(1, j) = j;
  FArray<cplx, 1> w3(Range{1, 3});
  FArray<cplx, 3> m3(Range{1, 1}, Range{1, 2}, Range{1, 3});
  EXPECT_EQ(count_kept(d3, 6), 3);
  sort_ar(v3, d3, m3, w3, 1, 6, 3);
  EXPECT_EQ(w3(1), cplx(1, 3));
  EXPECT_EQ(w3(2), cplx(1, 5));
  EXPECT_EQ(w3(3), cplx(1, 1));
}

}  // namespace
}  // namespace navek
