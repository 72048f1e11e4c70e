// The macro tensor: the sample-averaged interaction, column b being the mean field over the non-empty
// cells per unit magnetization when the whole sample is magnetized along axis b (normalised by MS of
// material 1). It is written as the tensor of a one-cell grid to "macro.txt" and "macro.dat".
#pragma once

#include <array>
#include <complex>
#include <cstdint>

#include "base/farray.h"
#include "io/units.h"

namespace navek {

struct FieldWorkspace;

// T(a, b) at index (a - 1) + 3 (b - 1), from three FFT fields through the bound workspace.
std::array<double, 9> macro_tensor(FieldWorkspace& ws, const FArray<double, 1>& ms,
                                   const FArray<std::int32_t, 3>& masque);

// Computes the macro tensor and writes "macro.txt" (text) and "macro.dat" (binary tensor file).
void calcmacro(io::Units& units, FieldWorkspace& ws, const FArray<double, 1>& ms,
               const FArray<std::int32_t, 3>& masque);

}  // namespace navek
