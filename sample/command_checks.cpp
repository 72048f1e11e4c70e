// Checks and array creation of the sample commands; see command_checks.h.
#include "sample/command_checks.h"

#include <cmath>

#include "base/resources.h"
#include "sample/cell_units.h"
#include "state/preconditions.h"

namespace navek {

void require_material_number(const RunState& st, std::int32_t k, std::int32_t lowest) {
  require_materials(st);
  if (k < lowest || k > st.sample.nmat)
    fail("material " + std::to_string(k) + " is outside " + std::to_string(lowest) + ".." +
         std::to_string(st.sample.nmat) + " (LOAD_MAT gave " + std::to_string(st.sample.nmat) +
         " materials)");
}

void require_usable_ms(const RunState& st, std::int32_t k) {
  const double ms = st.sample.ms(k);
  if (!(ms != 0.0 && std::isfinite(ms)))
    fail("material " + std::to_string(k) + " has MS = " + number_text(ms) +
         ": the exchange and anisotropy terms of the tensor divide by it");
}

void create_masque(RunState& st, std::int32_t nx, std::int32_t ny, std::int32_t nz) {
  // A length shorter than half a cell edge rounds to no cell: such a grid holds nothing to magnetize,
  // and every command after it (the tensor, the numbering and its pictures, the fields) would work on
  // empty axes. It is refused here, where the mistake is made, before anything is allocated or written.
  const std::int32_t upper[3] = {nx, ny, nz};
  for (int a = 0; a < 3; ++a)
    if (upper[a] < 0)
      fail("the grid of " + grid_text(nx, ny, nz) + " cells has no cell along " + "xyz"[a] +
           ": every axis needs at least one cell (a length of at least half a cell edge)");
  const double cells = grid_cells(nx, ny, nz, "a grid");
  // The mask is sized from the script or a file's header: a grid far beyond the sample is refused before
  // it is allocated.
  if (4.0 * cells >= kMemoryCheckBytes)
    require_memory(4.0 * cells, "the mask of " + grid_text(nx, ny, nz) + " cells");
  create_array(st.sample.masque, "MASQUE", {Range{0, nx}, Range{0, ny}, Range{0, nz}});
  st.sample.nx = nx;
  st.sample.ny = ny;
  st.sample.nz = nz;
}

void require_tensor_memory(const RunState& st) {
  const SampleState& s = st.sample;
  // AIJ (8 bytes) and AIJ_FFT (16 bytes) hold 9 values per displacement of the doubled grid and material.
  const double values = 9.0 * s.nmat * (2.0 * s.nx + 2) * (2.0 * s.ny + 2) * (2.0 * s.nz + 2);
  require_memory(24.0 * values, "the interaction tensor of " + std::to_string(s.nmat) +
                                    " material(s) on a grid of " + grid_text(s.nx, s.ny, s.nz) + " cells");
}

void create_tensor_arrays(RunState& st) {
  SampleState& s = st.sample;
  if (!s.aij.allocated()) require_tensor_memory(st);
  create_array(s.aij, "AIJ",
               {Range{-s.nx, s.nx + 1}, Range{-s.ny, s.ny + 1}, Range{-s.nz, s.nz + 1}, Range{1, 3},
                Range{1, 3}, Range{1, s.nmat}});
  create_array(s.aij_fft, "AIJ_FFT",
               {Range{1, 2 * s.nx + 2}, Range{1, 2 * s.ny + 2}, Range{1, 2 * s.nz + 2}, Range{1, 3},
                Range{1, 3}, Range{1, s.nmat}});
}

}  // namespace navek
