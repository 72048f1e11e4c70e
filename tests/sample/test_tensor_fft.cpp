// The tensor transform against a direct discrete Fourier transform on the doubled grid, in 3-D and for
// one layer, with the order of the doubled grid (displacements 0..N+1, then -N..-1).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>

#include "sample/tensor_fft.h"
#include "tests/sample/fixtures.h"

namespace navek {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Grid {
  long nx, ny, nz, nmat;
};

// Each spatial axis holds 2n+2 points with one-based indices (nx = 2 gives 1..6), followed by the
// two tensor indices 1..3 and the materials.
FArray<cplx, 6> transform_array(const Grid& g) {
  return FArray<cplx, 6>(Range{1, 2 * g.nx + 2}, Range{1, 2 * g.ny + 2}, Range{1, 2 * g.nz + 2}, Range{1, 3},
                         Range{1, 3}, Range{1, g.nmat});
}

// Every element, including those of every material, gets a value in [-1, 1); the fixed seed makes
// each run see the same tensor.
FArray<double, 6> random_tensor(const Grid& g, unsigned seed) {
  FArray<double, 6> aij = test::tensor_array(g.nx, g.ny, g.nz, g.nmat);
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (double& v : aij) v = u(gen);
  return aij;
}

// Displacement held at the zero-based position q of a doubled axis of upper index n.
long displacement(long q, long n) {
  // Worked example for n = 2, axis length 6: q = 0..3 give displacements 0..3, q = 4 gives -2 and
  // q = 5 gives -1.
  return q <= n + 1 ? q : q - (2 * n + 2);
}

// The unscaled forward DFT of one slice, summed directly; for one layer only the plane iz = 0 and a 2-D
// transform.
cplx direct_dft(const FArray<double, 6>& aij, const Grid& g, bool one_layer, long p1, long p2, long p3, int a,
                int b, long k) {
  // With one layer l3 is 1, so the z sum has the single term q3 = 0, whose phase contribution is
  // zero.
  const long l1 = 2 * g.nx + 2, l2 = 2 * g.ny + 2, l3 = one_layer ? 1 : 2 * g.nz + 2;
  cplx sum = 0;
  for (long q1 = 0; q1 < l1; ++q1)
    for (long q2 = 0; q2 < l2; ++q2)
      for (long q3 = 0; q3 < l3; ++q3) {
        // Reducing p*q modulo the axis length before dividing keeps each fraction in [0, 1), which
        // is the same phase but with less rounding for large products.
        const double phase =
            -2 * kPi * (double(p1 * q1 % l1) / l1 + double(p2 * q2 % l2) / l2 + double(p3 * q3 % l3) / l3);
        const long iz = one_layer ? 0 : displacement(q3, g.nz);
        sum += aij(displacement(q1, g.nx), displacement(q2, g.ny), iz, a, b, k) * std::polar(1.0, phase);
      }
  return sum;
}

class TransformVsDirectSum : public ::testing::TestWithParam<Grid> {};

TEST_P(TransformVsDirectSum, EveryEntryEqualsTheDirectSum) {
  const Grid g = GetParam();
  // A grid with nz == 0 is the single-layer case, expected to get a 2-D transform.
  const bool one_layer = g.nz == 0;
  const FArray<double, 6> aij = random_tensor(g, 7);
  FArray<cplx, 6> fft = transform_array(g);
  // A sentinel value: any entry the transform leaves unwritten shows up as a mismatch.
  fft.fill(cplx(99, 99));  // every entry must be overwritten
  transform_tensor(aij, fft);
  // For one layer this is 2, so both z-planes are checked: plane 0 against the 2-D sum and plane 1
  // against zero.
  const long l3 = 2 * g.nz + 2;
  for (long k = 1; k <= g.nmat; ++k)
    for (int b = 1; b <= 3; ++b)
      for (int a = 1; a <= 3; ++a)
        for (long p3 = 0; p3 < l3; ++p3)
          for (long p2 = 0; p2 < 2 * g.ny + 2; ++p2)
            for (long p1 = 0; p1 < 2 * g.nx + 2; ++p1) {
              // Frequency p sits at the one-based index p + 1.
              const cplx got = fft(p1 + 1, p2 + 1, p3 + 1, a, b, k);
              if (one_layer && p3 == 1) {
                ASSERT_EQ(got, cplx(0, 0));  // the second z-plane of a single layer stays zero
                continue;
              }
              const cplx want = direct_dft(aij, g, one_layer, p1, p2, p3, a, b, k);
              // The tolerance grows with the size of the expected value, so large sums are not
              // held to an absolute 1e-12.
              ASSERT_NEAR(std::abs(got - want), 0.0, 1e-12 * (1 + std::abs(want)))
                  << p1 << " " << p2 << " " << p3 << " " << a << b << " material " << k;
            }
}

// The grids put a zero upper index on each axis in turn, include single-layer cases, and give each
// case a name built from its parameters.
INSTANTIATE_TEST_SUITE_P(Grids, TransformVsDirectSum,
                         ::testing::Values(Grid{1, 2, 1, 2}, Grid{0, 1, 2, 1}, Grid{2, 0, 1, 1},
                                           Grid{2, 1, 0, 2}, Grid{0, 0, 0, 1}, Grid{3, 2, 0, 1}),
                         [](const auto& info) {
                           const Grid& g = info.param;
                           return "nx" + std::to_string(g.nx) + "ny" + std::to_string(g.ny) + "nz" +
                                  std::to_string(g.nz) + "mat" + std::to_string(g.nmat);
                         });

// Only displacement (0, 0, 0) is set, so every frequency of slice (a, b) must equal 10a + b
// exactly, with zero imaginary part; this goes through aijfft directly.
TEST(TensorTransform, ZeroDisplacementOnlyGivesConstantRealSlices) {
  const Grid g{2, 1, 1, 1};
  FArray<double, 6> aij = test::tensor_array(g.nx, g.ny, g.nz, 1);
  for (int a = 1; a <= 3; ++a)
    for (int b = 1; b <= 3; ++b) aij(0, 0, 0, a, b, 1) = 10.0 * a + b;
  FArray<cplx, 6> fft = transform_array(g);
  aijfft(aij, fft);
  // The bounds 6, 4, 4 are 2n+2 for nx = 2, ny = 1, nz = 1.
  for (int a = 1; a <= 3; ++a)
    for (int b = 1; b <= 3; ++b)
      for (long p3 = 1; p3 <= 4; ++p3)
        for (long p2 = 1; p2 <= 4; ++p2)
          for (long p1 = 1; p1 <= 6; ++p1) ASSERT_EQ(fft(p1, p2, p3, a, b, 1), cplx(10.0 * a + b, 0.0));
}

// Entry (1, 1, 1) is frequency zero, whose phase factor is 1 everywhere, so it is the plain sum of
// the slice; the loop covers both a 3-D grid and a single layer.
TEST(TensorTransform, ZeroFrequencyIsTheSumOverAllDisplacements) {
  for (const Grid g : {Grid{2, 1, 1, 1}, Grid{2, 1, 0, 1}}) {
    const FArray<double, 6> aij = random_tensor(g, 3);
    FArray<cplx, 6> fft = transform_array(g);
    transform_tensor(aij, fft);
    double sum = 0;
    // Each axis runs over its 2n+2 displacements -n..n+1; for one layer only iz = 0 is summed.
    for (long ix = -g.nx; ix <= g.nx + 1; ++ix)
      for (long iy = -g.ny; iy <= g.ny + 1; ++iy)
        for (long iz = -g.nz; iz <= (g.nz == 0 ? 0 : g.nz + 1); ++iz) sum += aij(ix, iy, iz, 2, 3, 1);
    EXPECT_NEAR(fft(1, 1, 1, 2, 3, 1).real(), sum, 1e-12);
    EXPECT_NEAR(fft(1, 1, 1, 2, 3, 1).imag(), 0.0, 1e-12);
  }
}

// Writing huge values into the plane iz = 1 must leave the aijfft2d result bit for bit the same.
TEST(TensorTransform, OneLayerIgnoresTheDisplacementAlongZ) {
  const Grid g{2, 1, 0, 1};
  FArray<double, 6> aij = random_tensor(g, 5);
  FArray<cplx, 6> first = transform_array(g), second = transform_array(g);
  aijfft2d(aij, first);
  for (long ix = -2; ix <= 3; ++ix)
    for (long iy = -1; iy <= 2; ++iy) aij(ix, iy, 1, 1, 1, 1) = 1e6;
  aijfft2d(aij, second);
  for (std::size_t i = 0; i < first.size(); ++i) ASSERT_EQ(first.data()[i], second.data()[i]);
}

}  // namespace
}  // namespace navek
