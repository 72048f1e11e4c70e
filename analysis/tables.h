// Text tables of the phase analysis, one file per mode: the phase table (the four analysis values of the
// magnetic cells at the corners of the numbering blocks), the slice table (along one grid line) and the
// angle table (the cells of a thin ring in one grid plane). Each file is written whole and closed.
#pragma once

#include <complex>
#include <cstdint>

#include "base/farray.h"
#include "eigen/numbering.h"
#include "io/units.h"

namespace navek {

// The cells visited along the axes: 0, scale, 2 scale, ... up to nx, ny, nz.
struct Sampling {
  std::int32_t scale1 = 1, scale2 = 1, scale3 = 1;
};

// For every mode k = i1..i2 of `modes` (none when i2 < i1): normalises a copy of it (largest semi-major
// axis 1, phase 0 where it is reached), analyses it and writes "0-<k>p.dat", one record
// i, j, k, four analysis values (3I6, 4F12.6) per magnetic cell among the visited cells.
void print_phases(io::Units& units, const FArray<std::complex<double>, 3>& modes, const CellNumbering& cells,
                  std::int32_t i1, std::int32_t i2, const Sampling& sampling);

// Writes "0-<imode>s<dir>.dat": along z through (i0, j0) for dir 3, along y through (i0, k0) for dir 2,
// along x through (j0, k0) for dir 1, one record (index along the line, phases(n, 1..4)) per magnetic
// cell among the visited cells (I6, 4F12.6). Any other dir writes an empty file. The fixed indices that
// the line uses must lie in the grid.
void print_slice(io::Units& units, const FArray<double, 2>& phases, std::int32_t imode,
                 const CellNumbering& cells, std::int32_t dir, std::int32_t i0, std::int32_t j0,
                 std::int32_t k0, const Sampling& sampling);

// Writes "0-<imode>a<dir>.dat": in the plane normal to axis dir through the centre (xc, yc, zc), in
// cell-index units, every visited magnetic cell at an in-plane distance r from the centre with
// rring <= r <= rring + 0.65, as (quadrant angle of the cell's in-plane indices about the grid origin,
// phases(n, 1..4)) (F9.6, 4F12.6). The cell at the plane's origin has angle 0. Any other dir writes an
// empty file. The plane must lie in the grid.
void print_angle(io::Units& units, const FArray<double, 2>& phases, std::int32_t imode,
                 const CellNumbering& cells, std::int32_t dir, double xc, double yc, double zc, double rring,
                 const Sampling& sampling);

}  // namespace navek
