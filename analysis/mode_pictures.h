// Encapsulated PostScript pictures of one mode. drawmode draws the precession ellipse of every magnetic
// cell's position in the normalised mode on a black background, coloured by its size, with a white line
// to the point of the motion at phase 0, the layers stacked upwards. drawmode_proj draws one Cartesian
// component as unit squares whose hue and saturation show its real part at phase 0, scaled to -1..1.
// Both write the whole picture on the shared unit and leave it open: the next file opened there, or the
// end of the run, closes it.
#pragma once

#include <complex>
#include <cstdint>

#include "base/farray.h"
#include "eigen/numbering.h"
#include "io/units.h"

namespace navek {

// Writes "0-<imode>.eps". zmode (1:nmag, 1:2) is returned scaled to a largest semi-major axis of axmax
// points and turned to phase 0 where that is reached; the picture does not depend on the size of the
// mode. lw is the line width (one digit).
void drawmode(io::Units& units, FArray<std::complex<double>, 2>& zmode, const CellNumbering& cells,
              std::int32_t axmax, std::int32_t imode, std::int32_t lw);

// Writes "<prefix>-<imode>.eps", the map of Cartesian component p (1 x, 2 y, 3 z) of the mode turned by
// the further phase xphase (radians). zmode is returned scaled by ms1/10 (0.1 when ms1 is 0, held
// within 2^-400..2^400 in size) over its amplitude and turned; the map itself does not depend on that
// scale, nor on the size of the mode. A mode or component that is zero everywhere gives a white map
// (and a warning).
void drawmode_proj(io::Units& units, FArray<std::complex<double>, 2>& zmode, const CellNumbering& cells,
                   const FArray<double, 4>& m, double ms1, std::int32_t prefix, std::int32_t imode,
                   double xphase, std::int32_t p);

}  // namespace navek
