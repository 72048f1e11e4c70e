// Checked conversions into cell indices; see cell_units.h.
#include "sample/cell_units.h"

#include <limits>

#include "base/error.h"

namespace navek {

std::int32_t nint_index(double x, const std::string& what) {
  const double r = nint(x);
  // The negated test also rejects NaN, since every comparison with NaN is false; 2147483647.6
  // rounds to 2147483648 and fails.
  if (!(r >= std::numeric_limits<std::int32_t>::min() && r <= std::numeric_limits<std::int32_t>::max()))
    fail(what + " is " + number_text(x) + " cells, outside the range of cell indices");
  return static_cast<std::int32_t>(r);
}

std::string grid_text(std::int32_t nx, std::int32_t ny, std::int32_t nz) {
  // Adding 1LL shows cell counts rather than upper indices (23 gives "24"), without overflowing at
  // the largest index.
  return std::to_string(nx + 1LL) + " x " + std::to_string(ny + 1LL) + " x " + std::to_string(nz + 1LL);
}

std::int32_t grid_cells(std::int32_t nx, std::int32_t ny, std::int32_t nz, const std::string& what) {
  auto extent = [](std::int32_t n) { return n >= 0 ? static_cast<long double>(n) + 1 : 0.0L; };
  // Multiplying in long double cannot overflow; three axes of 2000 cells give 8e9, which exceeds
  // 2147483647 and fails.
  const long double cells = extent(nx) * extent(ny) * extent(nz);
  if (cells > std::numeric_limits<std::int32_t>::max())
    fail(what + " of " + grid_text(nx, ny, nz) + " cells is too large");
  return static_cast<std::int32_t>(cells);
}

}  // namespace navek
