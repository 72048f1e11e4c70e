// Demagnetizing factors of a rectangular prism (Aharoni's closed form), the reference against which
// tensors, fields and frequencies are checked. Header-only, so that benchmarks can use it too.
#pragma once

#include <array>
#include <cmath>

namespace navek::test {

// Demagnetizing factor along the edge of length 2c of a rectangular prism 2a x 2b x 2c.
inline double prism_factor(double a, double b, double c) {
  const double abc = std::sqrt(a * a + b * b + c * c), ab = std::sqrt(a * a + b * b),
               bc = std::sqrt(b * b + c * c), ac = std::sqrt(a * a + c * c);
  double s = (b * b - c * c) / (2 * b * c) * std::log((abc - a) / (abc + a));
  s += (a * a - c * c) / (2 * a * c) * std::log((abc - b) / (abc + b));
  s += b / (2 * c) * std::log((ab + a) / (ab - a));
  s += a / (2 * c) * std::log((ab + b) / (ab - b));
  s += c / (2 * a) * std::log((bc - b) / (bc + b));
  s += c / (2 * b) * std::log((ac - a) / (ac + a));
  s += 2 * std::atan(a * b / (c * abc));
  s += (a * a * a + b * b * b - 2 * c * c * c) / (3 * a * b * c);
  s += (a * a + b * b - 2 * c * c) / (3 * a * b * c) * abc;
  s += c / (a * b) * (ac + bc);
  s -= (std::pow(ab, 3) + std::pow(bc, 3) + std::pow(ac, 3)) / (3 * a * b * c);
  return s / 3.14159265358979323846;
}

inline std::array<double, 3> prism_factors(double lx, double ly, double lz) {
  return {prism_factor(ly / 2, lz / 2, lx / 2), prism_factor(lz / 2, lx / 2, ly / 2),
          prism_factor(lx / 2, ly / 2, lz / 2)};
}

}  // namespace navek::test
