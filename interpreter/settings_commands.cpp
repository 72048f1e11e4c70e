// The plain setting commands: material table, cell size, gyromagnetic factor, damping, spin current and
// the VRML block steps.
#include <cmath>

#include "base/resources.h"
#include "interpreter/handlers.h"

namespace navek {

using Item = io::ListReader::Item;

void cmd_load_mat(Session& s) {
  RunState& st = s.st;
  s.script.read({st.par.n});
  const std::int32_t n = st.par.n;
  if (!st.sample.ms.allocated())
    require_memory(16.0 * n, "the material table of " + std::to_string(n) + " materials");
  create_array(st.sample.ms, "MS", {Range{1, n}});
  create_array(st.sample.a, "A", {Range{1, n}});
  st.sample.nmat = n > 0 ? n : 0;
  for (std::int32_t i = 1; i <= n; ++i) {
    s.script.read({st.sample.a(i), st.sample.ms(i)});
    // Every field and tensor term is made from these values: a NaN or an infinity spoils them all.
    if (!std::isfinite(st.sample.a(i)) || !std::isfinite(st.sample.ms(i)))
      fail("material " + std::to_string(i) + " has A = " + number_text(st.sample.a(i)) +
           " and MS = " + number_text(st.sample.ms(i)) + ": both must be finite numbers");
  }
  s.out.free({"LOAD_MAT ok"});
}

void cmd_set_cell(Session& s) {
  SampleState& sm = s.st.sample;
  s.script.read({sm.dx, sm.dy, sm.dz});
  sm.cell_defined = true;
  s.out.free({"SET_CELL ok"});
}

void cmd_set_gyro(Session& s) {
  s.script.read({s.st.dyn.gyro});
  // Times are multiplied and frequencies divided by the factor: only a positive finite one converts.
  if (!(s.st.dyn.gyro > 0.0) || !std::isfinite(s.st.dyn.gyro))
    fail("the gyromagnetic factor GYRO must be a positive finite number (got " + number_text(s.st.dyn.gyro) +
         ")");
  s.out.free({"SET_GYRO ok"});
}

void cmd_set_beta(Session& s) {
  s.script.read({s.st.dyn.beta});
  if (!std::isfinite(s.st.dyn.beta))
    fail("the damping factor BETA must be a finite number (got " + number_text(s.st.dyn.beta) + ")");
  s.out.free({"SET_BETA ok"});
}

void cmd_set_current(Session& s) {
  ScriptParams& p = s.st.par;
  s.script.read({p.jmag});
  s.script.read({p.dcur[0], p.dcur[1], p.dcur[2]});
  const double len = std::sqrt(p.dcur[0] * p.dcur[0] + p.dcur[1] * p.dcur[1] + p.dcur[2] * p.dcur[2]);
  if (len == 0.0) {
    // No direction: a current of zero magnitude is simply no current; any other is meaningless.
    if (p.jmag != 0.0) fail("the direction of the spin current is the zero vector");
    s.st.dyn.mp = {0.0, 0.0, 0.0};
  } else {
    if (!std::isfinite(len)) fail("the direction of the spin current is not finite");
    for (int c = 0; c < 3; ++c) s.st.dyn.mp[c] = p.jmag * p.dcur[c] / len;
  }
  for (double v : s.st.dyn.mp)
    if (!std::isfinite(v))
      fail("the spin current JMAG must be a finite number (got " + number_text(p.jmag) + ")");
  s.out.free({"SET_CURRENT ok"});
}

void cmd_set_vrml(Session& s) {
  AnalysisState& a = s.st.analysis;
  s.script.read({a.vrml1, a.vrml2, a.vrml3, a.vrml4});
  if (a.vrml1 < 1 || a.vrml2 < 1 || a.vrml3 < 1)
    fail("the VRML block steps must be at least 1 (got " + std::to_string(a.vrml1) + ", " +
         std::to_string(a.vrml2) + ", " + std::to_string(a.vrml3) + ")");
  s.out.free({"SET_SCALE_VRML ok"});
}

}  // namespace navek
