// Shared checks and cell count of the command handlers.
#include "state/preconditions.h"

#include <cmath>

namespace navek {

void require_positive_edges(const RunState& st, bool x, bool y, bool z) {
  require_cell(st);
  const SampleState& s = st.sample;
  // An infinite edge would put every length in cell zero: it is no more usable than a zero one.
  auto usable = [](double d) { return d > 0 && std::isfinite(d); };
  if ((x && !usable(s.dx)) || (y && !usable(s.dy)) || (z && !usable(s.dz)))
    fail("the cell edges must be positive finite numbers (SET_CELL gave " + number_text(s.dx) + ", " +
         number_text(s.dy) + ", " + number_text(s.dz) + ")");
}

void require_finite_frequencies(const FArray<cplx, 1>& w, std::int32_t nmodes, double gyro) {
  for (std::int32_t i = 1; i <= nmodes; ++i)
    if (!std::isfinite(gyro * w(i).real()) || !std::isfinite(gyro * w(i).imag()))
      fail("the frequency of mode " + std::to_string(i) + " times GYRO (" + number_text(gyro) +
           ") is not a finite number");
}

std::int32_t count_nonempty(const FArray<std::int32_t, 3>& masque) {
  std::int32_t n = 0;
  for (std::int32_t v : masque)
    if (v != 0) ++n;
  return n;
}

}  // namespace navek
