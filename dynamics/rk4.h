// The Runge-Kutta step of the Landau-Lifshitz equation dM/dt = -M x H_eff: the applied field at a stage
// time, the torque, and one classical fourth-order step with the energy per magnetic cell of the state
// it starts from. Times are internal (script times multiplied by GYRO).
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/farray.h"
#include "dynamics/field.h"
#include "numeric/threads.h"

namespace navek {

// The applied field of a run: the static field h0 plus Re(hrf exp(-i omega t)); no drive when hrf is
// null.
struct AppliedField {
  const FArray<double, 4>* h0 = nullptr;
  const FArray<std::complex<double>, 4>* hrf = nullptr;
  double omega = 0.0;
};

// h := h0 + Re(hrf exp(-i omega t)) on every cell, empty ones included.
void inith(FArray<double, 4>& h, const AppliedField& applied, double t);

// tq := -(m x h) on the magnetic cells, 0 elsewhere.
void calctorque(const FArray<double, 4>& m, const FArray<double, 4>& h, FArray<double, 4>& tq,
                const FArray<std::int32_t, 3>& masque);

// Scratch of the step, sized once from the grid by the driver so that the steps allocate nothing. The
// last increment is used where it is made and never stored.
struct RkWorkspace {
  explicit RkWorkspace(const FArray<double, 4>& like);
  FArray<double, 4> m0, h, k1, k2, k3;
  // What a step gathers on each row of the grid (n1 cells along x), added up in row order so that the
  // step's sums do not depend on the number of threads.
  struct Row {
    double msum[3] = {0, 0, 0};  // M of the starting state over the row's magnetic cells
    double energy = 0.0;         // -M.H of the starting state over them
    bool still = true;           // the first stage's torque is zero on the row
    long zero_cells = 0, lost_cells = 0;
    double unstable_turn = 0.0;
  };
  std::vector<Row> rows;
  // The thread teams of the steps follow the machine's load during a long run.
  numeric::LoadWatch load;
};

struct RkStep {
  double e = 0.0;                // energy per magnetic cell of the state at the start of the step
  std::array<double, 3> msum{};  // sum of that state's magnetization over the magnetic cells
  bool still = false;            // the torque of that state is exactly zero on every cell
  long zero_cells = 0;           // magnetic cells whose vector was exactly zero and stays so
  long lost_cells = 0;  // magnetic cells whose vector is no longer a finite number (the step was unstable)
  // The sign of a step beyond the stability limit: the largest angle (radians) by which a magnetic cell
  // turned in the step while its vector came out longer than it went in, both beyond the thresholds
  // below; 0 when no cell did so.
  double unstable_turn = 0.0;
};

// The classical Runge-Kutta step multiplies a precession at frequency omega by a factor of modulus
// below 1 while omega dt < 2 sqrt(2) ~ 2.8: a stable step shortens the precessing part of a vector.
// Beyond that limit it lengthens it (by 1.19 at 2.9, 1.5 at 3), and the motion grows by that factor
// every step; in small cells the fastest exchange wave gets there first. The renormalisation hides the
// length, so the step compares it before. Rounding and the errors of a stable step (with damping they
// do lengthen a vector a little) stay well below kUnstableGrowth, and an accurate step resolves the
// precession, turning a cell by a small fraction of a radian; a growing motion passes both within a
// step or two. A cell counts when its vector grew by more than kUnstableGrowth (relative length) and
// turned by more than kUnstableTurn (radians) in one step.
constexpr double kUnstableGrowth = 0.01;
constexpr double kUnstableTurn = 0.5;

// Advances m by one step of length dt from time t with the field method of f; t itself is the caller's.
// The stage states are not renormalised; the result is put back on the sphere of radius ms on every
// magnetic cell, also when its length overflows. A cell whose vector is exactly zero has no direction
// and is left at zero; one whose vector holds an infinity or a NaN is counted in lost_cells.
RkStep iterate(FArray<double, 4>& m, const FieldContext& f, const AppliedField& applied, double dt, double t,
               RkWorkspace& ws);

// Watches the steps of one run for the sign of a step beyond the stability limit (RkStep::unstable_turn)
// and warns once on standard error, naming the start time of the first such step in the units of the
// run's printed times and asking for a smaller step. `clock` names that time in the warning ("time",
// "relaxation time"). The run itself goes on.
class StabilityWatch {
 public:
  explicit StabilityWatch(std::string clock = "time") : clock_(std::move(clock)) {}
  void check(const RkStep& step, double time);
  bool warned() const { return warned_; }

 private:
  std::string clock_;
  bool warned_ = false;
};

}  // namespace navek
