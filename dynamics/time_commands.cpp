// Time step and time-domain run commands: SET_TIMESTEP stores a step given in script time (times GYRO)
// or chooses one automatically; EXEC runs the dynamics in time under the static field and, after SET_HRF,
// the periodic drive. VEC3, the mode-projection run, is not part of this build yet.
#include <cmath>

#include "dynamics/field_context.h"
#include "dynamics/time_run.h"
#include "interpreter/handlers.h"
#include "interpreter/preconditions.h"

namespace navek {
namespace {

using Item = io::ListReader::Item;

void require_gyro(const DynamicsState& d) {
  if (!(d.gyro > 0.0) || !std::isfinite(d.gyro))
    fail("the gyromagnetic factor GYRO must be positive to convert times (SET_GYRO)");
}

AppliedField applied_field(const DynamicsState& d) {
  return AppliedField{&d.hinit, d.hrf_allocated ? &d.hrf : nullptr, d.omega};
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
  } else {
    require_tensor(st);
    require_magnetization(st);
    check_field_inputs(st);
    d.omega = 0.0;
    st.sample.count = count_nonempty(st.sample.masque);
    const FieldContext f = field_context(st, field_method(st.sample.count));
    d.dt = set_timestep(f, applied_field(d), d.m, s.units, s.out);
  }
  s.out.free({"timestep=", d.dt / d.gyro});
  s.out.free({"SET_TIMESTEP ok"});
}

void cmd_exec(Session& s) {
  RunState& st = s.st;
  DynamicsState& d = st.dyn;
  ScriptParams& p = st.par;
  s.script.read({p.tend, p.tframe, Item::name(p.fname)});
  require_gyro(d);
  if (d.rf_set) {
    s.script.read({d.omega});
    if (!std::isfinite(d.omega)) fail("the drive frequency is not a finite number");
    d.omega = d.omega / d.gyro;
  } else {
    d.omega = 0.0;
  }
  require_tensor(st);
  require_magnetization(st);
  check_time_run(d.dt, d.gyro, p.tend);
  check_field_inputs(st);
  st.sample.count = count_nonempty(st.sample.masque);
  if (st.sample.count == 0) fail("the sample has no magnetic cells: there is nothing to run");
  warn_zero_vectors(st);
  d.fmode = field_method(st.sample.count);
  const FieldContext f = field_context(st, d.fmode);
  const AnalysisState& an = st.analysis;
  const FrameSettings frames{an.vrml4, an.vrml1, an.vrml2, an.vrml3};
  fm(d.m, f, applied_field(d), d.gyro, d.dt, p.tend, p.fname, frames, p.tframe, s.units, s.out);
  s.out.free({"EXEC ok"});
}

void cmd_vec3(Session&) {
  not_available("VEC3");
}

}  // namespace navek
