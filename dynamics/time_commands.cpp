// Time step and time-domain run commands: SET_TIMESTEP stores a step given in script time (times GYRO)
// or chooses one automatically; EXEC runs the dynamics in time under the static field and, after SET_HRF,
// the periodic drive; VEC3 turns the first NN modes of the mode set into bi-normalised Cartesian pairs,
// releases the two-component modes and runs the dynamics projected on those modes.
#include <cmath>
#include <string>

#include "analysis/mode_projection.h"
#include "dynamics/field_context.h"
#include "dynamics/time_run.h"
#include "interpreter/handlers.h"
#include "state/preconditions.h"

namespace navek {
namespace {

using Item = io::ListReader::Item;

void require_gyro(const DynamicsState& d) {
  if (!(d.gyro > 0.0) || !std::isfinite(d.gyro))
    fail("the gyromagnetic factor GYRO must be positive to convert times (SET_GYRO)");
}

AppliedField applied_field(const DynamicsState& d) {
  return AppliedField{&d.hinit, d.hrf.allocated() ? &d.hrf : nullptr, d.omega};
}

// The drive frequency line of EXEC and VEC3, read only after SET_HRF: OMEGA := value / GYRO; without a
// drive OMEGA := 0.
void read_drive_frequency(Session& s) {
  DynamicsState& d = s.st.dyn;
  require_gyro(d);
  if (d.rf_set) {
    s.script.read({d.omega});
    if (!std::isfinite(d.omega)) fail("the drive frequency is not a finite number");
    d.omega = d.omega / d.gyro;
  } else {
    d.omega = 0.0;
  }
}

// The checks that a run in time makes before anything is written, and the cell count that chooses its
// field method; returns that count.
std::int32_t check_run_inputs(RunState& st) {
  require_tensor(st);
  require_magnetization(st);
  check_time_run(st.dyn.dt, st.dyn.gyro, st.par.tend);
  check_field_inputs(st);
  st.sample.count = count_nonempty(st.sample.masque);
  if (st.sample.count == 0) fail("the sample has no magnetic cells: there is nothing to run");
  return st.sample.count;
}

// The Hermitian overlap of right modes a and b over the two local components of every position.
cplx mode_overlap(const FArray<cplx, 3>& modes, std::int32_t a, std::int32_t b) {
  cplx s = 0.0;
  for (long p = modes.lbound(0); p <= modes.ubound(0); ++p)
    for (int c = 1; c <= 2; ++c) s += modes(p, c, a) * std::conj(modes(p, c, b));
  return s;
}

}  // namespace

void cmd_set_timestep(Session& s) {
  RunState& st = s.st;
  DynamicsState& d = st.dyn;
  s.script.read({d.dt});
  if (!std::isfinite(d.dt)) fail("the time step is not a finite number");
  require_gyro(d);
  if (d.dt >= 0) {
    d.dt = d.dt * d.gyro;
    if (!std::isfinite(d.dt)) fail("the time step times GYRO is too large to represent");
  } else {
    require_tensor(st);
    require_magnetization(st);
    check_field_inputs(st);
    d.omega = 0.0;
    // The field method follows the cell count, but COUNT itself keeps the value of the command that
    // last set it (STUDY_SHAPE prints it).
    const FieldContext f = field_context(st, field_method(count_nonempty(st.sample.masque)));
    d.dt = set_timestep(f, applied_field(d), d.m, st.rng, s.units, s.out);
  }
  s.out.free({"timestep=", d.dt / d.gyro});
  s.out.free({"SET_TIMESTEP ok"});
}

void cmd_exec(Session& s) {
  RunState& st = s.st;
  DynamicsState& d = st.dyn;
  ScriptParams& p = st.par;
  s.script.read({p.tend, p.tframe, Item::name(p.fname)});
  read_drive_frequency(s);
  const std::int32_t count = check_run_inputs(st);
  warn_zero_vectors(st);
  d.fmode = field_method(count);
  const FieldContext f = field_context(st, d.fmode);
  const AnalysisState& an = st.analysis;
  const FrameSettings frames{an.vrml4, an.vrml1, an.vrml2, an.vrml3};
  fm(d.m, f, applied_field(d), d.gyro, d.dt, p.tend, p.fname, frames, p.tframe, s.units, s.out);
  s.out.free({"EXEC ok"});
}

void cmd_vec3(Session& s) {
  RunState& st = s.st;
  DynamicsState& d = st.dyn;
  EigenState& e = st.eigen;
  AnalysisState& an = st.analysis;
  ScriptParams& p = st.par;
  s.script.read({an.nn, p.tend, p.tframe, Item::name(p.fname)});
  read_drive_frequency(s);
  // Everything is checked, and the Cartesian modes are made, before the mode set is released or any
  // file is written.
  if (e.modes_freed)
    fail("VEC3 has already run in this script: it releases the two-component modes, so a run holds one VEC3");
  require_mode_set(st);
  const std::int32_t count = check_run_inputs(st);
  const std::int32_t held = static_cast<std::int32_t>(e.modes.extent(2));
  if (an.nn < 1 || an.nn > held)
    fail("NN = " + std::to_string(an.nn) + " is not a number of modes of the mode set (1.." +
         std::to_string(held) + ")");
  check_projection_run(p.tframe, p.fname, an.nn);
  ProjectionModes pm = prepare_projection_modes(d.m, CellNumbering{st.sample.masque, e.num, e.nmag, &e.degr},
                                                e.modes, e.modesl, an.nn);
  warn_zero_vectors(st);

  // The overlap of right modes 1 and 8, a check of their orthogonality; a set of fewer modes has none.
  if (held >= 8) {
    const cplx overlap = mode_overlap(e.modes, 1, 8);
    if (!std::isfinite(overlap.real()) || !std::isfinite(overlap.imag()))
      fail(
          "the overlap of right modes 1 and 8 is not a finite number: their values are too large to "
          "represent");
    s.out.free({overlap});
  }
  an.modes2l = std::move(pm.left);
  e.modes.deallocate();
  e.modesl.deallocate();
  e.modes_freed = true;
  d.fmode = field_method(count);
  const FieldContext f = field_context(st, d.fmode);
  const ProjectionOutcome r =
      fm3(d.m, f, applied_field(d), d.gyro, d.dt, p.tend, p.fname, an.modes2l, e.num, p.tframe, s.out);
  // The file name left behind is that of the last per-mode file, as a later slash in a name line sees it.
  if (!r.last_mode_file.empty()) p.fname = r.last_mode_file;
  s.out.free({"VEC3 ok"});
}

}  // namespace navek
