// The mode-projection run fm3: the time-domain run of fm (same Runge-Kutta steps, same time trace file)
// that at every frame projects the change of the magnetization since the start on a set of left
// eigenmodes in Cartesian components, and records the amplitude and phase of each projection
// ("modes.dat", "phases.dat" during the run; "modesmax.dat", the frame tables "modes01.dat" and
// "modes03.dat" of the stronger modes and one file "mode<s>.dat" per strong mode at the end). Also the
// preparation of those modes from a two-component mode set: Cartesian form, normalisation of each mode
// and bi-normalisation of every right-left pair.
#pragma once

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "base/farray.h"
#include "dynamics/field.h"
#include "dynamics/rk4.h"
#include "dynamics/time_run.h"
#include "eigen/numbering.h"
#include "io/files.h"

namespace navek {

using cplx = std::complex<double>;

// The Cartesian mode pairs of a projection run, (1:nmag, 1:3, 1:nn): the bi-normalised right modes and
// the complex conjugates of the bi-normalised left modes, so that for every mode j the sum over p and c
// of right(p, c, j) * left(p, c, j) is 1.
struct ProjectionModes {
  FArray<cplx, 3> right, left;
};

// Converts modes 1..nn of the right and left mode sets (1:nmag, 1:2, 1:nmodes) to Cartesian components
// with the frames of m, divides each by its Euclidean norm, scales every pair so that its mutual product
// sum right * conj(left) is 1 (right / sqrt|S|, left * S / |S|^1.5 with S that product), and conjugates
// the left modes. A mode whose Cartesian form has a zero or undefined norm, or a pair whose mutual
// product is zero or undefined, is an error naming the mode; nothing is returned then.
ProjectionModes prepare_projection_modes(const FArray<double, 4>& m, const CellNumbering& cells,
                                         const FArray<cplx, 3>& modes, const FArray<cplx, 3>& modesl,
                                         std::int32_t nn);

// Checks the settings of a projection run before anything is written: a frame interval tframe that is a
// positive number, at least one mode, and a trace file name fname that is none of the run's own files
// ("modes.dat", "phases.dat", "modesmax.dat", "modes01.dat", "modes03.dat", "mode<s>.dat" for s = 1..nn),
// which the run would write over while the trace is open or after it.
void check_projection_run(double tframe, const std::string& fname, std::int32_t nn);

// p(s - 1) := the projection on mode s of modes2l (1:nmag, 1:3, 1:nn) of the change dm given as x, y, z
// of every magnetic cell in the order of the cells, whose positions in the modes are npos: the sum over
// the cells in order and x, y, z of dm * modes2l(npos, c, s), each mode's terms added one by one in that
// order, so the result does not depend on the number of threads. p must hold nn values.
void project_on_modes(const std::vector<double>& dm, const std::vector<std::int32_t>& npos,
                      const FArray<cplx, 3>& modes2l, std::vector<cplx>& p);

// The projection tables of a run: per frame f and mode s the amplitude |P| and the phase of P; per mode
// the largest amplitude; the largest of all.
struct ProjectionTables {
  FArray<double, 2> amp, phase;  // (1:frames, 1:nn)
  FArray<double, 1> max;         // (1:nn)
  double gmax = 0.0;
  long frames = 0;
};

// The phase of a projection: the quadrant angle of (Re p, Im p), 0 for p = 0.
double projection_phase(cplx p);

// Writes "modesmax.dat" (the largest amplitude of each mode), "modes01.dat" and "modes03.dat" (a header
// naming the modes whose largest amplitude exceeds 0.1 and 0.5 of the largest of all, then per frame the
// nominal time (f - 1) tframe and those modes' amplitudes) and, for every mode above 0.25 of the largest,
// "mode<s>.dat" (per frame the nominal time, amplitude and phase). All thresholds are strict, so a run
// whose projections are all zero lists no mode and writes no per-mode file. Returns the name of the last
// per-mode file written, empty when there is none.
std::string write_projection_summary(const ProjectionTables& t, double tframe, double gyro);

struct ProjectionOutcome {
  long steps = 0;
  ProjectionTables tables;
  std::string last_mode_file;  // the last per-mode file written, empty when none
};

// The mode-projection run: traced steps from t = 0 as fm takes them (trace file fname, replaced) until the
// step whose start time exceeds tend (script time); the frame clock starts past tframe, so the first step
// already ends in a frame, and frames then fall every tframe (script time, > 0). At a frame, for every
// mode s the projection P = sum over the magnetic cells (i outermost, k innermost) and x, y, z of
// (m - m at the start) * modes2l(num(cell), c, s) gives one amplitude and one phase, appended to
// "modes.dat" and "phases.dat" with the time of the frame's state. Prints "time spent " on `out`, then
// writes the summary files. The tables are sized from the frames the run actually takes.
ProjectionOutcome fm3(FArray<double, 4>& m, const FieldContext& f, const AppliedField& applied, double gyro,
                      double dt, double tend, const std::string& fname, const FArray<cplx, 3>& modes2l,
                      const FArray<std::int32_t, 3>& num, double tframe, io::TextOut& out);

}  // namespace navek
