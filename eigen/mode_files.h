// Eigenmode files: the binary mode file ("eig.dat", "eigl.dat": a header with nmag and nmodes, the cell
// map of the numbering, a marker, then per mode a frequency record and one record per position, 36 bytes
// each), the mode text dump, and the reading of mode files back (the numbering and the modes), checked
// against the sample and the numbering in force before anything is changed.
#pragma once

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "base/farray.h"
#include "eigen/numbering.h"
#include "io/units.h"

namespace navek {

using cplx = std::complex<double>;

constexpr std::size_t kModeRecord = 36;

// Writes the mode file fname: header, cell map (cells with masque > 0, i slowest, k fastest), marker, and
// for m = 1..nmodes the record of w(m) followed by the nmag records of x(., ., m).
void savemodes(io::Units& units, const FArray<cplx, 3>& x, const FArray<cplx, 1>& w,
               const CellNumbering& cells, std::int32_t nmodes, const std::string& fname);
// Writes the mode text dump: per mode the free-format record of w(m), then one record 3I6, 4F15.6 per
// magnetic cell with the two components of its position.
void savemodest(io::Units& units, const FArray<cplx, 3>& x, const FArray<cplx, 1>& w,
                const CellNumbering& cells, std::int32_t nmodes, const std::string& fname);

// What the header and cell map of a mode file hold.
struct ModeFileMap {
  std::string fname;
  std::int32_t nmag = 0;
  std::int32_t nmodes = 0;
  struct Cell {
    std::int32_t i, j, k, pos;
  };
  std::vector<Cell> cells;  // the cell map in file order
  long marker = 0;          // record number of the marker
  long records = 0;         // records in the file
};

// Reads the header and the cell map of a mode file and checks that they describe the sample of `masque`:
// every listed cell lies in the grid and is magnetic, every magnetic cell is listed once, positions lie in
// 1..nmag, nmodes is not negative, and the marker exists. Errors name the file.
ModeFileMap read_mode_map(io::Units& units, const FArray<std::int32_t, 3>& masque, const std::string& fname);
// Checks that a mode file belongs to the numbering (nmag, num) and holds at least nmodes modes.
void check_mode_file(const ModeFileMap& f, std::int32_t nmag, const FArray<std::int32_t, 3>& num,
                     std::int32_t nmodes);
// The numbering of a checked map: num (cleared by the caller) gets the listed positions.
void read_number(const ModeFileMap& f, FArray<std::int32_t, 3>& num, std::int32_t& nmag,
                 std::int32_t& nmodes);
// Reads the modes of a checked mode file in file order after its marker: w(m) and x(., ., m) for
// m = 1..nmodes.
void read_modes(io::Units& units, const ModeFileMap& f, std::int32_t nmag, std::int32_t nmodes,
                FArray<cplx, 1>& w, FArray<cplx, 3>& x);

}  // namespace navek
