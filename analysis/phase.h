// Phase analysis of a mode. The two complex components of a position are the amplitudes of a
// precession: as the phase advances, the point (x, y) = (Re(exp(-i phi) z2), Re(exp(-i phi) z1)) traces
// an ellipse. find_phase walks the phase in steps of 0.01 and records per position the angle of the
// point at phase 0, the orientation of the major axis and the two semi-axes, and over all positions the
// largest semi-major axis and the phase where it was reached.
#pragma once

#include <complex>
#include <cstdint>
#include <optional>

#include "base/farray.h"

namespace navek {

// The quadrant angle of the point (x, y) in [0, 2 pi), from the positive abscissa towards the positive
// ordinate, with pi written as 3.14159265. The point (0, 0) has no angle: each caller decides what its
// destination holds then.
std::optional<double> quadrant_angle(double x, double y);

struct PhaseResult {
  double amp = 0.0;  // largest semi-major axis over all positions, 0 when there is none
  double ph = 0.0;   // phase at which the walk that set amp stopped
};

// Fills phases (1:nmag, 1:4) from the mode zmode (1:nmag, 1:2): column 1 the quadrant angle of the point
// at phase 0, column 2 the quadrant angle of the point where the last walk to a maximum stopped, column
// 3 the last minimum radius, column 4 the last maximum radius. Angles of the point (0, 0) are not
// written. A position whose radius does not change for a whole turn of the walk (a zero position, an
// exactly circular precession), or whose walk has not ended a full turn after the longest walk a varying
// radius needs (rounding noise of an almost constant radius), is a circle: both semi-axes are its radius
// at phase 0, the major axis points at the point at phase 0, and it offers that radius to amp at phase 0.
PhaseResult find_phase(const FArray<std::complex<double>, 2>& zmode, std::int32_t nmag,
                       FArray<double, 2>& phases);

// Multiplies zmode by the power of two that brings its largest real or imaginary part to 1..2 when that
// part lies outside 2^-500..2^500, where the squares of the phase walk would overflow or underflow; a
// mode within that range (every ordinary mode) is left as it is. A power of two scales every operation
// of the walk and of the normalisation exactly, so the normalised mode and its analysis stay those of
// the mode as given; only parts below 2^-1022 of the largest lose digits, far below what a table or
// picture shows.
void bring_into_range(FArray<std::complex<double>, 2>& zmode);

// zmode := zmode * scale / amp * exp(-i phase), every element; the normalised mode of the tables
// (scale 1) and pictures (scale the drawing size). amp must not be 0.
void scale_and_turn(FArray<std::complex<double>, 2>& zmode, double scale, double amp, double phase);

// Warns that mode imode is zero at every position and so has no amplitude or phase to normalise.
void warn_zero_mode(std::int32_t imode);

// The analysis of a normalised mode: bring_into_range, find_phase, then scale to a largest semi-major axis of
// `scale` and turn to phase 0 where it is reached, then find_phase again into `phases`. A mode that is zero
// at every position cannot be normalised: a warning names mode `imode`, zmode stays zero and `phases` is
// cleared. Returns false for such a mode.
bool analyse_normalised(FArray<std::complex<double>, 2>& zmode, std::int32_t nmag, FArray<double, 2>& phases,
                        double scale, std::int32_t imode);

}  // namespace navek
