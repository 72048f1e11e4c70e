// The LAPACK, BLAS and ARPACK adapters: eigenvalues of small known matrices, the workspace rule, the
// order 0, and the reverse-communication loop on a diagonal operator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "numeric/arpack.h"
#include "numeric/lapack.h"

namespace navek::numeric {
namespace {

TEST(Lapack, EigenpairsOfARotationAndAShear) {
  // Column-major [[1, -2, 0], [2, 1, 0], [0, 0, 3]]: eigenvalues 1 +- 2i and 3.
  double a[9] = {1, 2, 0, -2, 1, 0, 0, 0, 3};
  double wr[3], wi[3], vl[9], vr[9], scale[3], rconde[3], rcondv[3];
  const GeevxStatus st =
      dgeevx('B', 'V', 'V', 'N', 3, a, 3, wr, wi, vl, 3, vr, 3, scale, rconde, rcondv, 150);
  ASSERT_EQ(st.info, 0);
  EXPECT_GE(st.lwork, 150);
  std::vector<std::pair<double, double>> ev;
  for (int j = 0; j < 3; ++j) ev.push_back({wr[j], wi[j]});
  std::sort(ev.begin(), ev.end());
  EXPECT_NEAR(ev[0].first, 1, 1e-14);
  EXPECT_NEAR(ev[0].second, -2, 1e-14);
  EXPECT_NEAR(ev[1].second, 2, 1e-14);
  EXPECT_NEAR(ev[2].first, 3, 1e-14);
  // A pair is stored with its positive imaginary part first.
  for (int j = 0; j < 2; ++j)
    if (wi[j] != 0) {
      EXPECT_GT(wi[j], 0);
      break;
    }
}

TEST(Lapack, OrderZeroMakesNoCall) {
  const GeevxStatus st = dgeevx('B', 'V', 'V', 'N', 0, nullptr, 1, nullptr, nullptr, nullptr, 1, nullptr, 1,
                                nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(st.info, 0);
  EXPECT_EQ(st.lwork, 0);
}

TEST(Blas, VectorKernels) {
  const double m[4] = {1, 3, 2, 4};  // [[1, 2], [3, 4]]
  const double x[2] = {1, -1};
  double y[2] = {5, 5};
  dgemv(2, 2, 1.0, m, 2, x, 0.0, y);
  EXPECT_EQ(y[0], -1);
  EXPECT_EQ(y[1], -1);
  daxpy(2, 2.0, x, y);
  EXPECT_EQ(y[0], 1);
  EXPECT_EQ(y[1], -3);
  EXPECT_DOUBLE_EQ(dnrm2(2, y), std::sqrt(10.0));
  EXPECT_DOUBLE_EQ(dlapy2(3e200, 4e200), 5e200);
}

TEST(Arpack, SmallestMagnitudeOfADiagonalOperator) {
  const int n = 30, nev = 3, ncv = 12;
  std::vector<double> dr(ncv), di(ncv), v(static_cast<std::size_t>(n) * ncv);
  int products = 0;
  const ArnoldiStatus st =
      arnoldi_smallest(n, nev, ncv, dr.data(), di.data(), v.data(), [&](const double* x, double* y) {
        ++products;
        for (int i = 0; i < n; ++i) y[i] = (i + 1.0) * x[i];
      });
  ASSERT_TRUE(st.iterated);
  EXPECT_EQ(st.info, 0);
  EXPECT_EQ(st.ierr, 0);
  EXPECT_EQ(st.nconv, nev);
  EXPECT_EQ(st.nops, products);
  EXPECT_GT(st.tol, 0.0);  // the machine precision ARPACK put in place of 0
  std::vector<double> got(dr.begin(), dr.begin() + nev);
  std::sort(got.begin(), got.end());
  for (int k = 0; k < nev; ++k) EXPECT_NEAR(got[static_cast<std::size_t>(k)], k + 1.0, 1e-10);
  for (int k = 0; k < nev; ++k) EXPECT_EQ(di[static_cast<std::size_t>(k)], 0.0);
}

TEST(Arpack, ImpossibleBasisIsRefusedWithoutAProduct) {
  const int n = 10;
  std::vector<double> dr(4), di(4), v(static_cast<std::size_t>(n) * 4);
  int products = 0;
  const ArnoldiStatus st =
      arnoldi_smallest(n, 3, 4, dr.data(), di.data(), v.data(), [&](const double*, double*) { ++products; });
  EXPECT_FALSE(st.iterated);
  EXPECT_EQ(st.info, -3);
  EXPECT_EQ(products, 0);
  // No order at all.
  const ArnoldiStatus none =
      arnoldi_smallest(0, 1, 3, dr.data(), di.data(), nullptr, [](const double*, double*) {});
  EXPECT_FALSE(none.iterated);
  EXPECT_EQ(none.info, -1);
}

// The sizes dnaupd refuses are answered before its work arrays, which grow with ncv^2, are allocated; a
// basis whose workspace length exceeds a 32-bit integer is one ARPACK could not be given.
TEST(Arpack, SizeStatusFollowsDnaupdsRules) {
  struct Case {
    int n, nev, ncv, info;
  };
  const Case cases[] = {{10, 3, 5, 0},   {10, 3, 10, 0},         {0, 1, 3, -1},
                        {10, 0, 4, -2},  {10, 3, 4, -3},         {10, 3, 11, -3},
                        {10, -2, 4, -2}, {100000, 2, 30000, -7}, {100000, 2, 26000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.nev) + " " + std::to_string(c.ncv));
    EXPECT_EQ(arnoldi_size_status(c.n, c.nev, c.ncv), c.info);
  }
  EXPECT_EQ(arnoldi_work_bytes(10, 5), 8.0 * (75 + 30 + 50 + 20));
}

}  // namespace
}  // namespace navek::numeric
