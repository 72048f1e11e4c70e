// Initial magnetization states: uniform along a direction, a vortex on every layer, two vortices of
// opposite circulation in the first two layers, and random directions. Each routine first clears the
// whole array, so empty cells always end at zero, and gives every magnetic cell the length ms of its
// material. Positions are in cell-index units.
#pragma once

#include <cstdint>

#include "base/farray.h"
#include "base/random.h"

namespace navek {

// Uniform along (dirx, diry, dirz), which need not be of unit length; a zero or non-finite direction is
// a run-ending error.
void initdir(FArray<double, 4>& m, const FArray<double, 1>& ms, const FArray<std::int32_t, 3>& masque,
             double dirx, double diry, double dirz);

// In-plane vortex about (xc, yc) on every layer, clockwise seen from +z; cells within 0.9 of the centre
// form the core along +z.
void initvortex(FArray<double, 4>& m, const FArray<double, 1>& ms, const FArray<std::int32_t, 3>& masque,
                double xc, double yc);

// The vortex of initvortex on layer 0 and the opposite circulation (core again along +z) on layer 1;
// further layers stay zero. A single-layer grid gets layer 0 only (the caller says so).
void initvortex9(FArray<double, 4>& m, const FArray<double, 1>& ms, const FArray<std::int32_t, 3>& masque,
                 double xc, double yc);

// Random directions, uniform in the cube of draws as the cells are visited i outermost, k innermost,
// three draws from `rng` per magnetic cell. The run's engine goes on from call to call, so two random
// starts of one run differ; an engine seeded with the same number gives the same state.
void initrandom(FArray<double, 4>& m, const FArray<double, 1>& ms, const FArray<std::int32_t, 3>& masque,
                RandomEngine& rng);

}  // namespace navek
