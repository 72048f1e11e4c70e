// Files of one material's slice of the interaction tensor: the tensor file (binary, 84-byte records:
// the count of displacements, NX, NY and the zero-displacement block, then one record per
// displacement) and the tensor text file (the count, then per displacement a line of its three
// offsets and three lines of the block rows, F16.9). The grid is taken from the bounds of aij;
// displacements run ix outermost, iz innermost, each over -n..n+1. Readers place every block at its
// own displacement, skip (with a warning) the ones outside this grid's range, and leave the others as
// they were. The material k must be one of aij's.
#pragma once

#include <cstdint>
#include <string>

#include "base/farray.h"
#include "io/units.h"

namespace navek {

void savetensor(io::Units& units, const FArray<double, 6>& aij, int k, const std::string& fname);
void loadtensor(io::Units& units, FArray<double, 6>& aij, int k, const std::string& fname);
void savetensort(io::Units& units, const FArray<double, 6>& aij, int k, const std::string& fname);
void loadtensort(io::Units& units, FArray<double, 6>& aij, int k, const std::string& fname);

}  // namespace navek
