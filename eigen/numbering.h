// Cell numbering of the eigenmode solver: which magnetic cells share a position of the mode vector.
// `number` groups the cells in blocks, `number_r` gives every cell inside a circle a position of its own,
// `number_r2` does so for the cells near a steep in-plane gradient of the magnetization; `deg` counts the
// cells of every position. number_r and number_r2 dump the numbering on the default files of units 100
// and 101, deg draws the counts on unit 110, number_r2 draws its refinement flags in "masque1.txt".
#pragma once

#include <cstdint>

#include "base/farray.h"
#include "io/units.h"

namespace navek {

// A cell numbering with the mask it numbers (all read only): the position 1..nmag of every magnetic
// cell, the number of positions and, where the caller has them, the cells of every position. The
// routines that read or write modes take it whole, so that the mask and the position map cannot be
// passed in each other's place.
struct CellNumbering {
  const FArray<std::int32_t, 3>& masque;  // (0:nx, 0:ny, 0:nz) 0 empty, k material
  const FArray<std::int32_t, 3>& num;     // (0:nx, 0:ny, 0:nz) position of each magnetic cell
  std::int32_t nmag;
  const FArray<std::int32_t, 1>* degr = nullptr;  // (1:nmag) cells per position, when counted
};

// Block sizes of a numbering; every one at least 1.
struct BlockSizes {
  std::int32_t s1 = 1, s2 = 1, s3 = 1;
};

// Fills num (same grid as masque; cleared first) and returns the number of positions.
std::int32_t number(const FArray<std::int32_t, 3>& masque, FArray<std::int32_t, 3>& num, BlockSizes b);
// Every magnetic cell with dx^2 (i - nx/2)^2 + dy^2 (j - ny/2)^2 <= r^2 gets a position of its own, the
// others share their block's position. Writes the dumps on units 100 and 101.
std::int32_t number_r(io::Units& units, const FArray<std::int32_t, 3>& masque, FArray<std::int32_t, 3>& num,
                      double r, double dx, double dy, BlockSizes b);
// Gradient refinement on the magnetization m (r1 relative threshold, r2 refinement radius, r3 edge
// clearance); writes "masque1.txt" and the dumps.
std::int32_t number_r2(io::Units& units, const FArray<std::int32_t, 3>& masque, const FArray<double, 4>& m,
                       FArray<std::int32_t, 3>& num, double r1, double r2, double r3, double dx, double dy,
                       BlockSizes b);
// degr(1..nmag) := number of non-empty cells of each position; draws layer 0 on unit 110.
void deg(io::Units& units, FArray<std::int32_t, 1>& degr, const FArray<std::int32_t, 3>& masque,
         const FArray<std::int32_t, 3>& num, std::int32_t nmag);
// The two halves of deg: the count alone, and the picture of layer 0 on unit 110. The solves and
// EIGEN_LOAD count when they number and draw only once their checks have passed.
void count_degr(FArray<std::int32_t, 1>& degr, const FArray<std::int32_t, 3>& masque,
                const FArray<std::int32_t, 3>& num, std::int32_t nmag);
void draw_degr(io::Units& units, const FArray<std::int32_t, 1>& degr, const FArray<std::int32_t, 3>& masque,
               const FArray<std::int32_t, 3>& num);

}  // namespace navek
