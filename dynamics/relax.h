// Relaxation of the magnetization to a static equilibrium: Runge-Kutta integration until the energy per
// magnetic cell stops falling (relaxrk4), or repeated alignment with a mixture of the present and the
// previous effective field until the change per iteration is small (relax, alignfields). Both print one
// progress line per step or iteration. Also the change measure DELTA between two magnetizations.
#pragma once

#include <cstdint>

#include "base/farray.h"
#include "dynamics/field.h"
#include "io/files.h"

namespace navek {

// Mean over the magnetic cells of (|dMx| + |dMy| + |dMz|) / ms, the cells visited i outermost, k
// innermost; a cell of a material with ms = 0 adds nothing (it carries no magnetization).
double delta_measure(const MagneticCells& cells, const FArray<double, 1>& ms, const FArray<double, 4>& a,
                     const FArray<double, 4>& b);

// How a relaxation ended.
struct RelaxOutcome {
  long steps = 0;          // Runge-Kutta steps or alignment iterations
  bool converged = false;  // the stop rule held (or the state had nothing to relax)
  bool limit_reached = false;
  bool diverged = false;  // the energy (or the change measure) became NaN or infinite
  long zero_cells = 0;    // cells left as they were for want of a direction
};

// No legitimate relaxation comes near this many steps or iterations; reaching it means the stop rule can
// never hold (an energy that keeps oscillating, a change measure stuck above the threshold). Alignment
// iterations converge within thousands when they converge at all.
constexpr long kRelaxStepLimit = 10'000'000;
constexpr long kAlignIterationLimit = 1'000'000;

// Integrates from time 0 with steps dt (internal units, positive) under the static field h0 until the
// energy at the start of a step is lower than at the start of the previous one by a relative amount
// strictly between 0 and eps, or exactly equal to it, from the second step on. Prints "t/gyro E" per step and
// "time spent " at the end on `out`. Also stops, converged, when the torque of a state is exactly zero (an
// exact equilibrium), and stops with the outcome flagged when the energy is no longer a number or the step
// limit is reached; the caller reports those. A step beyond the stability limit of the Runge-Kutta
// step gives one warning per call naming its relaxation time t/gyro, the time of the progress lines.
RelaxOutcome relaxrk4(FArray<double, 4>& m, const FieldContext& f, const FArray<double, 4>& h0, double gyro,
                      double dt, double eps, io::TextOut& out, long step_limit = kRelaxStepLimit);

// Turns every magnetic cell of m along alpha hnew + (1 - alpha) hold, with the length ms of its material.
// A cell where that mixture is exactly zero keeps its vector; returns the number of such cells.
long alignfields(FArray<double, 4>& m, const FArray<std::int32_t, 3>& masque, const FArray<double, 4>& hnew,
                 const FArray<double, 4>& hold, double alpha, const FArray<double, 1>& ms);

// Field-alignment relaxation. On entry h is the applied field; while DELTA > eps: align m with the mixture
// of its field and the previous iteration's, print "iteration DELTA E". On return h is the field of the
// state before the last alignment (the field of the unchanged m when no iteration ran).
RelaxOutcome relax(FArray<double, 4>& m, FArray<double, 4>& h, const FieldContext& f, double alpha,
                   double eps, io::TextOut& out, long iteration_limit = kAlignIterationLimit);

}  // namespace navek
