// Conversion of script lengths into cell-index quantities: rounding to the nearest whole number with
// halves away from zero, a checked conversion to a 32-bit cell index, and the tolerant comparisons that
// make lengths given as exact multiples of a cell edge behave as exact despite binary rounding
// (0.3/0.1 is 2.9999999999999996).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace navek {

// Relative tolerance of comparisons between cell-unit quantities.
constexpr double kCellTol = 1e-9;

// Nearest whole number, halves away from zero: x + 0.5 (x - 0.5 when negative) truncated toward zero.
inline double nint(double x) {
  return std::trunc(x >= 0 ? x + 0.5 : x - 0.5);
}

// NINT(x) as a 32-bit integer; a value outside that range (or not a number) is a run-ending error
// that names the quantity.
std::int32_t nint_index(double x, const std::string& what);

// a <= b, allowing a difference of kCellTol relative to the larger magnitude (at least 1); an
// infinite a is never within the tolerance.
inline bool le_tol(double a, double b) {
  return a <= b || (std::isfinite(a) && a - b <= kCellTol * std::max({1.0, std::fabs(a), std::fabs(b)}));
}

// The cells of a grid with the given upper indices along each axis, as messages show them: "24 x 24 x 1".
std::string grid_text(std::int32_t nx, std::int32_t ny, std::int32_t nz);

// Number of cells of a grid with the given upper indices (an upper index below 0 is an empty axis); a
// grid whose cell count does not fit a 32-bit integer (the count the mask files store) is an error.
std::int32_t grid_cells(std::int32_t nx, std::int32_t ny, std::int32_t nz, const std::string& what);

}  // namespace navek
