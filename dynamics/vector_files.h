// Vector-field files of M, H and HINIT (binary 36-byte records and text) and the drive-field text
// file. Writers list the non-empty cells only; readers clear the whole field first. The grid is taken
// from the bounds of the arrays given. All files go through the shared unit.
#pragma once

#include <complex>
#include <cstdint>
#include <string>

#include "base/farray.h"
#include "io/units.h"

namespace navek {

void savem(io::Units& units, const FArray<double, 4>& field, const FArray<std::int32_t, 3>& masque,
           const std::string& fname);
void savemt(io::Units& units, const FArray<double, 4>& field, const FArray<std::int32_t, 3>& masque,
            const std::string& fname);
void loadm(io::Units& units, FArray<double, 4>& field, const std::string& fname);
void loadmt(io::Units& units, FArray<double, 4>& field, const std::string& fname);
// Reads `field` from the vector-field file of the selector: 1 text, 2 binary; any other selector reads
// nothing and leaves the field as it is.
void load_vector_field(io::Units& units, int ftype, FArray<double, 4>& field, const std::string& fname);
void loadhrft(io::Units& units, FArray<std::complex<double>, 4>& hrf, const std::string& fname);

}  // namespace navek
