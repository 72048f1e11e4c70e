// The local frame: axes of known magnetizations, the pole rule and orthonormality.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "eigen/frame.h"

namespace navek {
namespace {

// Each case gives a magnetization and the expected frame, compared value by value with F.f. The
// three columns are stored one after another, so for "+x" the values 0, 0, -1 are e_theta, 0, 1, 0
// is e_phi and 1, 0, 0 is e_m.
struct FrameCase {
  const char* name;
  double m[3];
  std::array<double, 9> want;  // columns e_theta, e_phi, e_m
};

// The tolerance of 1e-15 requires the pole cases to match exactly. At -z, e_theta and e_m flip
// sign while e_phi stays (0, 1, 0), and the zero vector yields an all-zero frame rather than an
// error.
TEST(Frame, KnownAxes) {
  const FrameCase cases[] = {
      {"+z", {0, 0, 5}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
      {"-z", {0, 0, -5}, {-1, 0, 0, 0, 1, 0, 0, 0, -1}},
      {"+x", {1, 0, 0}, {0, 0, -1, 0, 1, 0, 1, 0, 0}},
      {"+y", {0, 1, 0}, {0, 0, -1, -1, 0, 0, 0, 1, 0}},
      {"zero", {0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      // within the pole threshold: snaps to the +z frame
      {"near+z", {std::sqrt(1 - 0.99999995 * 0.99999995), 0, 0.99999995}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    Frame F = calcmatr(c.m[0], c.m[1], c.m[2]);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(F.f[i], c.want[i], 1e-15) << i;
  }
}

TEST(Frame, OrthonormalRightHandedAndLengthFree) {
  const double ms[][3] = {{0.3, -0.4, 0.5}, {-1, 2, -0.1}, {1e-3, 1e-3, -1}, {7, 0, 1e-9}};
  for (const auto& m : ms) {
    Frame F = calcmatr(m[0], m[1], m[2]);
    // A frame built from twice the vector must match to 1e-15, so calcmatr depends only on
    // direction. {7, 0, 1e-9} probes a direction almost along x.
    Frame G = calcmatr(2 * m[0], 2 * m[1], 2 * m[2]);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(F.f[i], G.f[i], 1e-15);
    for (int a = 1; a <= 3; ++a)
      for (int b = 1; b <= 3; ++b) {
        double dot = 0;
        // F(k, a) is component k of column a, so this builds the Gram matrix of the columns, which
        // must be the identity.
        for (int k = 1; k <= 3; ++k) dot += F(k, a) * F(k, b);
        EXPECT_NEAR(dot, a == b ? 1.0 : 0.0, 1e-14);
      }
    // e_theta x e_phi = e_m
    EXPECT_NEAR(F(2, 1) * F(3, 2) - F(3, 1) * F(2, 2), F(1, 3), 1e-14);
    EXPECT_NEAR(F(3, 1) * F(1, 2) - F(1, 1) * F(3, 2), F(2, 3), 1e-14);
    EXPECT_NEAR(F(1, 1) * F(2, 2) - F(2, 1) * F(1, 2), F(3, 3), 1e-14);
  }
}

}  // namespace
}  // namespace navek
