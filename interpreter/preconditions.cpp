// Shared checks and cell count of the command handlers.
#include "interpreter/preconditions.h"

namespace navek {

void require_positive_edges(const RunState& st, bool x, bool y, bool z) {
  require_cell(st);
  const SampleState& s = st.sample;
  // The test !(dx > 0) also refuses a NaN edge; only the flagged axes are tested, yet the message
  // reports all three edges.
  if ((x && !(s.dx > 0)) || (y && !(s.dy > 0)) || (z && !(s.dz > 0)))
    fail("the cell edges must be positive (SET_CELL gave " + std::to_string(s.dx) + ", " +
         std::to_string(s.dy) + ", " + std::to_string(s.dz) + ")");
}

std::int32_t count_nonempty(const FArray<std::int32_t, 3>& masque) {
  std::int32_t n = 0;
  // Counts every non-zero value, negative ones included.
  for (std::int32_t v : masque)
    if (v != 0) ++n;
  return n;
}

}  // namespace navek
