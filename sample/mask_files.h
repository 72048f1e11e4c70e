// Mask files in three layouts: binary (16-byte records), text (one line per cell) and picture (one
// digit per cell, layer by layer). Header readers return the grid size; cell readers fill a mask that
// was sized from the same file. All files go through the shared unit.
#pragma once

#include <cstdint>
#include <string>

#include "base/farray.h"
#include "io/units.h"

namespace navek {

struct GridSize {
  std::int32_t nx = 0, ny = 0, nz = 0;
};

// The header readers return the grid that MASQUE_LOAD allocates: they first check the header (upper
// indices of at least 0, a cell count equal to the cells of its grid) and that the file is long enough to
// hold that grid (the cell records of a mask file, the lines of a text file, the rows of a picture), so
// that a short or foreign file is refused before a mask of its claimed size is allocated.
void savemasque(io::Units& units, const FArray<std::int32_t, 3>& masque, const std::string& fname);
GridSize loadmasqueparam(io::Units& units, const std::string& fname);
void loadmasque(io::Units& units, FArray<std::int32_t, 3>& masque, const std::string& fname);
void savemasquet(io::Units& units, const FArray<std::int32_t, 3>& masque, const std::string& fname);
// The header of the text layout; the lines of the cells are counted too.
GridSize loadmasqueparamt(io::Units& units, const std::string& fname);
void loadmasquet(io::Units& units, FArray<std::int32_t, 3>& masque, const std::string& fname);
// The picture layout; also used for other integer grids of one digit per cell (refinement flags).
void savemasquet2(io::Units& units, const FArray<std::int32_t, 3>& grid, const std::string& fname);
// The header of the picture layout (the header line of the text layout); the file's size is checked
// against the rows of its grid.
GridSize loadmasqueparamt2(io::Units& units, const std::string& fname);
void loadmasquet2(io::Units& units, FArray<std::int32_t, 3>& masque, const std::string& fname);

}  // namespace navek
