// Bodies marked into the cell mask: a solid ellipsoid (calcsphere), a box of cell indices (calcslab2)
// and an elliptic cylinder or ring standing along z (calcdisk). Geometry is in cell-index units (cell
// (i, j, k) stands at the point (i, j, k)); the grid is the mask's bounds. Every cell inside the body
// receives `mat`, whatever it held; each routine returns the number of cells it set. A body is clipped
// to the grid, with a warning when cells of it fall outside.
#pragma once

#include <cstdint>

#include "base/farray.h"

namespace navek {

// Solid ellipsoid with semi-axes (ax, ay, az) about (xc, yc, zc): a cell is inside when
// (i-xc)^2/ax^2 + (j-yc)^2/ay^2 + (k-zc)^2/az^2 <= 1.01.
std::int32_t calcsphere(FArray<std::int32_t, 3>& masque, double ax, double ay, double az, double xc,
                        double yc, double zc, std::int32_t mat);

// Box of cells imin..imax x jmin..jmax x kmin..kmax, bounds included.
std::int32_t calcslab2(FArray<std::int32_t, 3>& masque, std::int32_t imin, std::int32_t imax,
                       std::int32_t jmin, std::int32_t jmax, std::int32_t kmin, std::int32_t kmax,
                       std::int32_t mat);

// Elliptic cylinder with semi-axes (ax, ay) about (xc, yc), on the layers zbot..zbot+hcell; hollowed to
// a ring by the inner semi-axes (bx, by) when both are positive. A cell is in the cylinder when
// (i-xc)^2/ax^2 + (j-yc)^2/ay^2 <= 1 and, for a ring, outside the inner ellipse or on its rim.
std::int32_t calcdisk(FArray<std::int32_t, 3>& masque, double ax, double ay, double bx, double by,
                      double hcell, double xc, double yc, double zbot, std::int32_t mat);

}  // namespace navek
