// VRML 2.0 scenes of a vector field: one arrow per block of cells (block steps VRML1..VRML3 of
// SET_VRML), in the first layout (layers in place) or the second (layers side by side along y).
#pragma once

#include <cstdint>
#include <string>

#include "base/farray.h"
#include "io/units.h"

namespace navek {

// Reduces `field` to blocks of vrml1 x vrml2 x vrml3 cells (mean direction of the block's non-empty
// cells, unit length) and writes the scene to fname.
void print_red_m(io::Units& units, const FArray<double, 4>& field, const FArray<std::int32_t, 3>& masque,
                 int layout, int vrml1, int vrml2, int vrml3, const std::string& fname);

// A lower estimate of the size in bytes of a reduced scene of a sample of `cells` magnetic cells: the
// fixed header and one arrow line per block. Used to check that many scenes fit on the disk.
double scene_bytes(double cells, int vrml1, int vrml2, int vrml3);

// Writes the scene of `field` over its grid: an arrow of direction field/ms(mask) on every cell whose
// mask value m is not 0, coloured by m.
void writevrml(io::Units& units, const FArray<double, 4>& field, const FArray<double, 1>& ms,
               const FArray<std::int32_t, 3>& mask, int layout, const std::string& fname);

}  // namespace navek
