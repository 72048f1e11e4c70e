// Runge-Kutta and field-alignment relaxations, change measure; see relax.h.
#include "dynamics/relax.h"

#include <algorithm>
#include <cmath>

#include "base/cpu_time.h"
#include "dynamics/rk4.h"
#include "numeric/threads.h"

namespace navek {

double delta_measure(const MagneticCells& cells, const FArray<double, 1>& ms, const FArray<double, 4>& a,
                     const FArray<double, 4>& b) {
  const long nc = a.extent(0) * a.extent(1) * a.extent(2);
  const double* ad = a.data();
  const double* bd = b.data();
  double sum = 0.0;
  for (std::size_t c = 0; c < cells.size(); ++c) {
    const double msm = ms(cells.mat[c]);
    if (msm == 0.0) continue;
    const std::int64_t p = cells.pos[c];
    sum += (std::fabs(ad[p] - bd[p]) + std::fabs(ad[p + nc] - bd[p + nc]) +
            std::fabs(ad[p + 2 * nc] - bd[p + 2 * nc])) /
           msm;
  }
  return sum / static_cast<double>(cells.size());
}

RelaxOutcome relaxrk4(FArray<double, 4>& m, const FieldContext& f, const FArray<double, 4>& h0, double gyro,
                      double dt, double eps, io::TextOut& out, long step_limit) {
  RelaxOutcome r;
  RkWorkspace ws(m);
  const AppliedField applied{&h0, nullptr, 0.0};
  double t = 0.0, eprev = 0.0;
  bool armed = false;
  // The time of the warning is the one of the progress lines: t/gyro, counted from 0 in every call.
  StabilityWatch stability("relaxation time");
  const double start = cpu_seconds();
  for (;;) {
    const RkStep step = iterate(m, f, applied, dt, t, ws);
    stability.check(step, t / gyro);
    ++r.steps;
    r.zero_cells = std::max(r.zero_cells, step.zero_cells);
    // An energy that is no number is not printed: the caller ends the command.
    if (!std::isfinite(step.e)) {
      r.diverged = true;
      break;
    }
    out.free({t / gyro, step.e});
    if (step.still) {  // an exact equilibrium: nothing left to integrate
      r.converged = true;
      break;
    }
    if (t > dt / 3.0) armed = true;
    const double rel = (eprev - step.e) / std::fabs(eprev);
    // An energy that no longer changes at all has settled as surely as one that falls by less than eps
    // (a state whose torque rounds to nothing); it would otherwise run on to the step limit.
    const bool unchanged = step.e == eprev;
    eprev = step.e;
    t += dt;
    if (armed && (unchanged || (rel < eps && rel > 0.0))) {
      r.converged = true;
      break;
    }
    if (r.steps >= step_limit) {
      r.limit_reached = true;
      break;
    }
  }
  out.free({"time spent ", cpu_seconds() - start});
  return r;
}

long alignfields(FArray<double, 4>& m, const FArray<std::int32_t, 3>& masque, const FArray<double, 4>& hnew,
                 const FArray<double, 4>& hold, double alpha, const FArray<double, 1>& ms) {
  const long nc = m.extent(0) * m.extent(1) * m.extent(2);
  double* md = m.data();
  const double* hn = hnew.data();
  const double* ho = hold.data();
  const std::int32_t* mk = masque.data();
  long zero = 0;
#pragma omp parallel for schedule(static) reduction(+ : zero) if (nc > 4096)
  for (long p = 0; p < nc; ++p) {
    if (mk[p] == 0) continue;
    double v[3];
    for (int c = 0; c < 3; ++c) v[c] = hn[p + c * nc] * alpha + ho[p + c * nc] * (1.0 - alpha);
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (n == 0.0) {
      ++zero;
      continue;
    }
    const double msm = ms(mk[p]);
    for (int c = 0; c < 3; ++c) md[p + c * nc] = v[c] * msm / n;
  }
  return zero;
}

RelaxOutcome relax(FArray<double, 4>& m, FArray<double, 4>& h, const FieldContext& f, double alpha,
                   double eps, io::TextOut& out, long iteration_limit) {
  RelaxOutcome r;
  FArray<double, 4> mold(m), hnew(m), hold(m);
  std::copy(h.begin(), h.end(), hold.begin());
  add_field(f, m, hold);
  double delta = 1e10;
  std::int32_t counter = 0;
  numeric::LoadWatch load;  // the teams of the fields follow the machine's load
  while (delta > eps) {
    load.check();
    if (r.steps >= iteration_limit) {
      r.limit_reached = true;
      break;
    }
    std::copy(m.begin(), m.end(), mold.begin());
    if (counter == 0) {
      // The field of this state was just computed into hold.
      std::copy(hold.begin(), hold.end(), hnew.begin());
    } else {
      std::copy(h.begin(), h.end(), hnew.begin());
      add_field(f, m, hnew);
    }
    r.zero_cells += alignfields(m, *f.masque, hnew, hold, alpha, *f.ms);
    delta = delta_measure(f.cells, *f.ms, m, mold);
    const double e = energy_per_cell(f.cells, m, hnew);
    ++counter;
    ++r.steps;
    // A field too large to be a number spoils the state: nothing of it is printed, the caller ends the
    // command.
    if (!std::isfinite(e) || !std::isfinite(delta)) {
      r.diverged = true;
      break;
    }
    out.free({counter, delta, e});
    std::swap(hold, hnew);
  }
  r.converged = !r.limit_reached && !r.diverged;
  // hold now holds the field of the state before the last alignment, or, with no iteration, the field
  // of the unchanged m.
  std::swap(h, hold);
  return r;
}

}  // namespace navek
