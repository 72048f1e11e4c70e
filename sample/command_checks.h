// Checks shared by the sample and tensor commands: material numbers, the saturation magnetizations the
// tensor divides by, and the creation of the mask with its grid.
#pragma once

#include <cstdint>

#include "state/run_state.h"

namespace navek {

// A material number outside lowest..NMAT (lowest 0 where 0 empties cells, else 1) is an error.
void require_material_number(const RunState& st, std::int32_t k, std::int32_t lowest);
// MS(k) divides the exchange and anisotropy terms: it must be non-zero and finite.
void require_usable_ms(const RunState& st, std::int32_t k);
// Creates the mask (once per run, cleared) and sets the grid sizes; a grid without a cell along an axis
// is refused.
void create_masque(RunState& st, std::int32_t nx, std::int32_t ny, std::int32_t nz);
// The tensor of the present grid and material count must fit in the machine's memory.
void require_tensor_memory(const RunState& st);
// Creates AIJ and AIJ_FFT, cleared, with the bounds of the present grid and material count (checked
// against the machine's memory first).
void create_tensor_arrays(RunState& st);

}  // namespace navek
