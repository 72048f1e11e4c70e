// Cartesian form of a mode and its coupling to the drive field. A mode holds, per position, two complex
// components along the axes e_theta and e_phi of the local frame of each cell's magnetization;
// local_to_cart rotates them with every cell's own frame and takes the mean over the cells of a
// position. calc_c turns the right and left mode of every mode into that form, scales the pair to a
// mutual product of 1 and multiplies the projection of m x h on the left mode by the projection of the
// right mode on the drive.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "base/farray.h"
#include "eigen/numbering.h"

namespace navek {

// Fails with a clear error when a non-empty cell of `masque` has no position 1..nmag in `num` (a
// numbering that belongs to another mask), so that no mode routine indexes outside its tables.
void check_cell_positions(const CellNumbering& cells);

// Copy of mode n of a mode set (1:nmag, 1:2, 1:nmodes) as a table (1:nmag, 1:2).
FArray<std::complex<double>, 2> mode_copy(const FArray<std::complex<double>, 3>& modes, std::int32_t n);

// Cartesian components (1:nmag, 1:3) of the local-frame mode zloc (1:nmag, 1:2): per position the mean
// over its non-empty cells of e_theta * zloc(n, 1) + e_phi * zloc(n, 2), each cell with the frame of its
// magnetization m (0:nx, 0:ny, 0:nz, 1:3). A cell of zero magnetization adds nothing but is counted; a
// position without a cell stays 0.
FArray<std::complex<double>, 2> local_to_cart(const FArray<double, 4>& m, const CellNumbering& cells,
                                              const FArray<std::complex<double>, 2>& zloc);

// Scales a right and a left Cartesian mode (1:nmag, 1:3) so that their mutual product, the sum of
// zright * conj(zleft), is 1: zright / sqrt|s| and zleft * s / |s|^1.5, with s the product before the
// scaling, which is returned. A pair whose |s| is 0 or not finite has no normalisation and is left as it is.
std::complex<double> binormalise(FArray<std::complex<double>, 2>& zright,
                                 FArray<std::complex<double>, 2>& zleft);

// Coupling coefficients c(1..nmodes) of the modes (right `modes`, left `modesl`) to the drive amplitude
// hrf (shape of m). A mode whose right and left Cartesian forms have a zero mutual product (a mode slot
// left empty), or not a finite one, has no defined normalisation: its coupling is 0. Returns the numbers
// of those modes.
std::vector<std::int32_t> calc_c(FArray<std::complex<double>, 1>& c, const FArray<double, 4>& m,
                                 const FArray<std::complex<double>, 4>& hrf,
                                 const FArray<std::complex<double>, 3>& modes,
                                 const FArray<std::complex<double>, 3>& modesl,
                                 const CellNumbering& numbering, std::int32_t nmodes);

}  // namespace navek
