// The FFTW adapter against a direct discrete Fourier transform, in the program's index order.
#include <gtest/gtest.h>

#include <cmath>

#include "numeric/fft.h"

namespace navek::numeric {
namespace {

// The plan is made with the extents listed as {l1, l2}, and the direct sum reads and writes
// element (q1, q2) at q1 + l1 * q2, so the test passes only if the first listed extent varies
// fastest in memory and the forward exponent is -2*pi*i*(p1 q1 / l1 + p2 q2 / l2).
TEST(FftAdapter, ForwardComplexMatchesDirectSumFirstIndexFastest) {
  const int l1 = 4, l2 = 3;
  FftwBuffer<cplx> a(l1 * l2), b(l1 * l2);
  for (int q2 = 0; q2 < l2; ++q2)
    for (int q1 = 0; q1 < l1; ++q1) a[q1 + l1 * q2] = cplx(q1 + 10.0 * q2 + 1, 0.5 * q1 - q2);
  FftPlan p = FftPlan::c2c({l1, l2}, a.data(), b.data(), kForward);
  p.execute();
  for (int p2 = 0; p2 < l2; ++p2)
    for (int p1 = 0; p1 < l1; ++p1) {
      cplx s = 0;
      for (int q2 = 0; q2 < l2; ++q2)
        for (int q1 = 0; q1 < l1; ++q1)
          s += a[q1 + l1 * q2] * std::polar(1.0, -2 * M_PI * (double(p1 * q1) / l1 + double(p2 * q2) / l2));
      EXPECT_NEAR(std::abs(b[p1 + l1 * p2] - s), 0.0, 1e-12);
    }
}

TEST(FftAdapter, RealRoundTripIsUnscaled) {
  const int l1 = 6, l2 = 4, l3 = 2;
  const int n = l1 * l2 * l3;
  FftwBuffer<double> r(n), back(n);
  // The real-to-complex output keeps only l1 / 2 + 1 = 4 complex values along the first index,
  // times l2 * l3 = 8, so 32 values.
  FftwBuffer<cplx> c((l1 / 2 + 1) * l2 * l3);
  for (int i = 0; i < n; ++i) r[i] = std::sin(0.3 * i) + 0.1 * i;
  FftPlan f = FftPlan::r2c({l1, l2, l3}, r.data(), c.data());
  FftPlan b = FftPlan::c2r({l1, l2, l3}, c.data(), back.data());
  f.execute();
  b.execute();
  // The transforms are unscaled, so r2c followed by c2r returns n = 48 times the input, which is
  // why back is divided by n.
  for (int i = 0; i < n; ++i) EXPECT_NEAR(back[i] / n, r[i], 1e-12);
}

}  // namespace
}  // namespace navek::numeric
