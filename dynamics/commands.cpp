// Magnetization, field and relaxation commands: INIT_M creates the vector fields and sets a starting
// state, ADD_EXT_FIELD builds the static applied field, CALC_FIELD computes the effective field, H_AVERAGE
// prints the mean field over a box, and RELAX keeps the lowest-energy state of a series of relaxation
// trials, logging each trial on the default file of unit 101 and writing its scene and M and H files.
#include <algorithm>
#include <cmath>
#include <string>

#include "base/finite.h"
#include "base/resources.h"
#include "dynamics/field_context.h"
#include "dynamics/field_fft.h"
#include "dynamics/init_states.h"
#include "dynamics/relax.h"
#include "dynamics/time_run.h"
#include "dynamics/vector_files.h"
#include "dynamics/vrml.h"
#include "interpreter/handlers.h"
#include "io/format.h"
#include "state/preconditions.h"

namespace navek {
namespace {

using Item = io::ListReader::Item;

// Index of a box corner: truncation toward zero, kept within reach of the grid so that no far-away
// or non-finite value overflows the integer.
long box_index(double v, const char* what) {
  if (std::isnan(v)) fail(std::string("the box corner ") + what + " is not a number");
  const double t = std::trunc(v);
  if (t < -1.0) return -1;
  if (t > 1e9) return 1000000000L;
  return static_cast<long>(t);
}

void report_relax_outcome(const RelaxOutcome& r, std::int32_t trial) {
  const std::string which = "trial " + std::to_string(trial) + ": ";
  // A diverged trial has no state to log, draw or save: the command ends before the trial's files.
  if (r.diverged)
    fail(which + "the relaxation diverged: the energy is no longer a finite number after " +
         std::to_string(r.steps) +
         " steps (the time step may be too large for the field, or a field, MS or tensor entry too large "
         "to represent)");
  if (r.limit_reached)
    warn(which + "stopped after " + std::to_string(r.steps) +
         " iterations without meeting the tolerance; the state reached is used as it is");
  if (r.zero_cells > 0)
    warn(which + std::to_string(r.zero_cells) +
         " time(s) a cell had no direction to turn to (a zero vector) and kept its vector");
}

// The effective field feeds H_SAVE, H_AVERAGE, the solves and every later step: a field too large to be a
// number (an applied field, MS, damping or tensor entry far beyond any physical value) ends the command.
void require_finite_field(const FArray<double, 4>& h) {
  if (!all_finite(h))
    fail(
        "the effective field is not a finite number on every cell: it overflows (check the applied field, "
        "MS, the damping BETA, the spin current and the tensor)");
}

}  // namespace

void cmd_init_m(Session& s) {
  RunState& st = s.st;
  require_mask(st);
  require_materials(st);
  check_field_inputs(st);
  create_vector_fields(st, "INIT_M");
  DynamicsState& d = st.dyn;
  d.hrf.fill(0.0);

  ScriptParams& p = st.par;
  s.script.read({p.k});
  const FArray<double, 1>& ms = st.sample.ms;
  const FArray<std::int32_t, 3>& mk = st.sample.masque;
  const double xc = 0.5 * static_cast<double>(mk.ubound(0)), yc = 0.5 * static_cast<double>(mk.ubound(1));
  switch (p.k) {
    case 1:
      initvortex(d.m, ms, mk, xc, yc);
      break;
    case 2:
      s.script.read({p.dirx, p.diry, p.dirz});
      initdir(d.m, ms, mk, p.dirx, p.diry, p.dirz);
      break;
    case 3:
      initrandom(d.m, ms, mk, st.rng);
      break;
    case 4:
      initdir(d.m, ms, mk, 1.0, 0.0, 0.0);
      break;
    case 9:
      if (mk.extent(2) < 2) warn("the grid has a single layer: only the first vortex of the pair is set");
      initvortex9(d.m, ms, mk, xc, yc);
      break;
    default:
      break;  // M stays zero
  }
  s.out.free({"INIT_M ok"});
}

void cmd_add_ext_field(Session& s) {
  RunState& st = s.st;
  ScriptParams& p = st.par;
  s.script.read({p.k});
  require_magnetization(st);
  FArray<double, 4>& hinit = st.dyn.hinit;
  if (p.k == 1) {
    s.script.read({p.hx, p.hy, p.hz});
    const long nc = hinit.extent(0) * hinit.extent(1) * hinit.extent(2);
    const double add[3] = {p.hx, p.hy, p.hz};
    // The static field enters every later field: a NaN or an infinity, given or reached by adding up
    // fields, would spoil all of them.
    bool finite = std::isfinite(p.hx) && std::isfinite(p.hy) && std::isfinite(p.hz);
    for (int c = 0; c < 3 && finite; ++c)
      for (long q = 0; q < nc; ++q) finite = finite && std::isfinite(hinit.data()[q + c * nc] + add[c]);
    if (!finite)
      fail("the applied field (" + number_text(p.hx) + ", " + number_text(p.hy) + ", " + number_text(p.hz) +
           ") is not finite, or makes the static field too large to be a number");
    for (int c = 0; c < 3; ++c)
      for (long q = 0; q < nc; ++q) hinit.data()[q + c * nc] += add[c];
  } else if (p.k == 2) {
    s.script.read({p.ftype, Item::name(p.fname)});
    load_vector_field(s.units, p.ftype, hinit, p.fname);
  }
  s.out.free({"ADD_EXT_FIELD ok"});
}

void cmd_calc_field(Session& s) {
  RunState& st = s.st;
  require_tensor(st);
  require_magnetization(st);
  check_field_inputs(st);
  DynamicsState& d = st.dyn;
  d.h = d.hinit;
  st.sample.count = count_nonempty(st.sample.masque);
  const FieldContext f = field_context(st, field_method(st.sample.count));
  add_field(f, d.m, d.h);
  require_finite_field(d.h);
  s.out.free({"CALC_FIELD ok"});
}

void cmd_h_average(Session& s) {
  RunState& st = s.st;
  ScriptParams& p = st.par;
  s.script.read({p.x1, p.y1, p.z1, p.x2, p.y2, p.z2});
  require_positive_edges(st, true, true, true);
  require_magnetization(st);
  const SampleState& sm = st.sample;
  const long imin = box_index(p.x1 / sm.dx, "X1"), jmin = box_index(p.y1 / sm.dy, "Y1"),
             kmin = box_index(p.z1 / sm.dz, "Z1");
  const long imax = box_index(p.x2 / sm.dx - 1, "X2"), jmax = box_index(p.y2 / sm.dy - 1, "Y2"),
             kmax = box_index(p.z2 / sm.dz - 1, "Z2");
  const FArray<double, 4>& h = st.dyn.h;
  const FArray<std::int32_t, 3>& mk = sm.masque;
  const long nx = mk.ubound(0), ny = mk.ubound(1), nz = mk.ubound(2);
  double sum[3] = {0, 0, 0};
  long count = 0;
  // Indices outside the grid, above or below it, are skipped.
  for (long i = std::max(imin, 0L); i <= std::min(imax, nx); ++i)
    for (long j = std::max(jmin, 0L); j <= std::min(jmax, ny); ++j)
      for (long k = std::max(kmin, 0L); k <= std::min(kmax, nz); ++k) {
        if (mk(i, j, k) == 0) continue;
        for (int c = 0; c < 3; ++c) sum[c] += h(i, j, k, c + 1);
        ++count;
      }
  if (count == 0) fail("the box holds no magnetic cell, so there is no mean field to give");
  const double mean[3] = {sum[0] / count, sum[1] / count, sum[2] / count};
  if (!all_finite(mean, 3))
    fail("the mean field over the box is not a finite number: the field, or its sum over the " +
         std::to_string(count) + " cells, is too large to represent");
  s.out.free({mean[0], mean[1], mean[2]});
  s.out.free({"H_AVERAGE ok"});
}

void cmd_relax(Session& s) {
  RunState& st = s.st;
  ScriptParams& p = st.par;
  DynamicsState& d = st.dyn;
  s.script.read({p.nrep, p.eps, p.alpha});
  require_tensor(st);
  require_magnetization(st);
  check_field_inputs(st);
  if (!std::isfinite(p.eps))
    fail("the tolerance EPS must be a finite number (got " + number_text(p.eps) + ")");
  if (!std::isfinite(p.alpha))
    fail("the mixing factor ALPHA must be a finite number (got " + number_text(p.alpha) + ")");
  if (p.eps < 0) p.eps = 1e-05;
  st.sample.count = count_nonempty(st.sample.masque);
  if (st.sample.count == 0) fail("the sample has no magnetic cells: there is nothing to relax");
  d.fmode = field_method(st.sample.count);
  const bool runge_kutta = !(p.alpha > 0);
  if (runge_kutta && p.nrep > 0) {
    check_time_run(d.dt, d.gyro, 0.0);
    if (p.eps == 0.0)
      fail(
          "the Runge-Kutta relaxation (ALPHA <= 0) needs a tolerance EPS above 0: its energy test can never "
          "be met with 0");
    if (!(d.beta > 0) && d.mp == std::array<double, 3>{0, 0, 0})
      fail(
          "the Runge-Kutta relaxation (ALPHA <= 0) needs damping to lower the energy: give SET_BETA with a "
          "positive factor first, or relax by field alignment (ALPHA > 0)");
  }
  warn_zero_vectors(st);
  if (p.nrep > 0) {
    // Every trial leaves a scene and two binary field files (36 bytes per magnetic cell and a count
    // record): an absurd number of trials is refused before the first one runs.
    const double cells = static_cast<double>(st.sample.count);
    const AnalysisState& a = st.analysis;
    require_disk_space("fort.101",
                       p.nrep * (scene_bytes(cells, a.vrml1, a.vrml2, a.vrml3) + 72.0 * (cells + 1)),
                       3.0 * p.nrep, "RELAX with " + std::to_string(p.nrep) + " trials");
  }

  const std::array<Range, 4> b = vector_field_bounds(st);
  create_array<double, 4>(d.m2, "M2", b);
  const FieldContext f = field_context(st, d.fmode);
  // After a Runge-Kutta trial the field is recomputed by the FFT without damping, whatever the method.
  FieldContext f_trial = f;
  if (runge_kutta && p.nrep > 0) {
    f_trial.fmode = 2;
    f_trial.beta = 0.0;
    if (!f_trial.fft) f_trial.fft = &bound_fft_workspace(st);
  }
  const FArray<double, 4> start = d.m;
  const FArray<std::int32_t, 3>& mk = st.sample.masque;
  const AnalysisState& an = st.analysis;
  double ebest = 1e200;
  bool have_best = false;
  for (std::int32_t n = 1; n <= p.nrep; ++n) {
    if (n >= 2) initrandom(d.m, st.sample.ms, mk, st.rng);
    d.h = d.hinit;
    if (!runge_kutta) {
      report_relax_outcome(relax(d.m, d.h, f, p.alpha, p.eps, s.out), n);
    } else {
      report_relax_outcome(relaxrk4(d.m, f, d.h, d.gyro, d.dt, p.eps, s.out), n);
      d.h = d.hinit;
      add_field(f_trial, d.m, d.h);
    }
    const double e = energy_per_cell(f.cells, d.m, d.h);
    // A trial that diverged has no state to log, draw or save: the command ends before its files.
    if (!std::isfinite(e) || !all_finite(d.m) || !all_finite(d.h))
      fail("trial " + std::to_string(n) +
           " diverged: its magnetization, field or energy is no longer a finite number (the time step may "
           "be too large for the field, or a field, MS or tensor entry too large to represent)");
    s.units.default_unit(101).free({n, e});
    const std::string num = io::fmt_i(n, 0);
    p.fname = num + ".wrl";
    print_red_m(s.units, d.m, mk, an.vrml4, an.vrml1, an.vrml2, an.vrml3, p.fname);
    p.fname = num + "m.dat";
    savem(s.units, d.m, mk, p.fname);
    p.fname = num + "h.dat";
    savem(s.units, d.h, mk, p.fname);
    if (e < ebest) {
      ebest = e;
      d.m2 = d.m;
      have_best = true;
    }
  }
  if (have_best) {
    d.m = d.m2;
  } else if (p.nrep > 0) {
    warn("no trial reached a state with a usable energy; M is left as it was before RELAX");
    d.m = start;
  } else {
    warn("RELAX with " + std::to_string(p.nrep) + " trials runs no trial; M and H are unchanged");
  }
  // With one usable trial H keeps that trial's field; otherwise it is the field of the state kept.
  if (p.nrep > 1 || (p.nrep == 1 && !have_best)) {
    d.h = d.hinit;
    add_field(f, d.m, d.h);
    require_finite_field(d.h);
  }
  d.m2.deallocate();
  s.out.free({"RELAX ok"});
}

}  // namespace navek
