// Mode table and picture commands: PRINT_PHASES, DRAW_MODES, DRAW_MODES_E, DRAW_MODES_P, PRINT_SLICES and
// PRINT_ANGLE. Each reads its mode range and options, checks them against the mode set before the first
// file is written, copies each chosen mode into the working table zout and calls the writers.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "analysis/cartesian.h"
#include "analysis/mode_pictures.h"
#include "analysis/phase.h"
#include "analysis/tables.h"
#include "interpreter/handlers.h"
#include "state/preconditions.h"

namespace navek {
namespace {

// Largest drawn semi-axis (points) and line width of the ellipse pictures.
constexpr std::int32_t kAxMax = 20;
constexpr std::int32_t kLineWidth = 2;

// The numbering of the run's modes over the mask.
CellNumbering numbering(const RunState& st) {
  return CellNumbering{st.sample.masque, st.eigen.num, st.eigen.nmag, &st.eigen.degr};
}

// What every command here needs: the mode set (not yet released by VEC3), its numbering over the mask.
void require_modes(const RunState& st) {
  require_mode_set(st);
  require_mask(st);
  check_cell_positions(numbering(st));
}

void check_mode_number(const RunState& st, long n) {
  if (n < 1 || n > st.eigen.nmodes)
    fail("mode " + std::to_string(n) + " does not exist: the mode set holds modes 1.." +
         std::to_string(st.eigen.nmodes));
}

// The chosen modes must exist and hold numbers.
void check_modes(const RunState& st, const std::vector<std::int32_t>& chosen) {
  const EigenState& e = st.eigen;
  for (std::int32_t n : chosen) {
    check_mode_number(st, n);
    for (int c = 1; c <= 2; ++c)
      for (std::int32_t p = 1; p <= e.nmag; ++p)
        if (!std::isfinite(e.modes(p, c, n).real()) || !std::isfinite(e.modes(p, c, n).imag()))
          fail("mode " + std::to_string(n) + " holds values that are not finite numbers");
  }
}

// The modes i1..i2, checked; none when i1 > i2.
std::vector<std::int32_t> mode_range(const RunState& st, std::int32_t i1, std::int32_t i2) {
  std::vector<std::int32_t> chosen;
  if (i1 > i2) return chosen;
  check_mode_number(st, i1);
  check_mode_number(st, i2);
  for (long n = i1; n <= i2; ++n) chosen.push_back(static_cast<std::int32_t>(n));
  check_modes(st, chosen);
  return chosen;
}

// zout := mode n.
void load_mode(RunState& st, std::int32_t n) {
  st.eigen.zout = mode_copy(st.eigen.modes, n);
}

// Mode n, normalised to a largest semi-major axis of 1 and phase 0 there, analysed into phases.
void normalise_into_phases(RunState& st, std::int32_t n) {
  EigenState& e = st.eigen;
  load_mode(st, n);
  if (!e.phases.allocated()) e.phases.allocate(Range{1, e.nmag}, Range{1, 4});
  analyse_normalised(e.zout, e.nmag, e.phases, 1.0, n);
}

Sampling sampling_of(const RunState& st) {
  return {st.eigen.scale1, st.eigen.scale2, st.eigen.scale3};
}

// drawmode_proj needs the magnetization and MS of material 1.
void require_map_inputs(const RunState& st) {
  require_magnetization(st);
  require_materials(st);
  require(st.sample.nmat >= 1, "at least one material", "LOAD_MAT");
}

void draw_map(Session& s, std::int32_t n, std::int32_t p, double xphase) {
  RunState& st = s.st;
  drawmode_proj(s.units, st.eigen.zout, numbering(st), st.dyn.m, st.sample.ms(1), p, n, xphase, p);
}

}  // namespace

void cmd_print_phases(Session& s) {
  RunState& st = s.st;
  require_modes(st);
  s.script.read({st.par.i1, st.par.i2});
  mode_range(st, st.par.i1, st.par.i2);
  print_phases(s.units, st.eigen.modes, numbering(st), st.par.i1, st.par.i2, sampling_of(st));
  s.out.free({"PRINT_PHASES ok"});
}

void cmd_draw_modes(Session& s) {
  RunState& st = s.st;
  require_modes(st);
  s.script.read({st.par.i1, st.par.i2});
  for (std::int32_t n : mode_range(st, st.par.i1, st.par.i2)) {
    load_mode(st, n);
    drawmode(s.units, st.eigen.zout, numbering(st), kAxMax, n, kLineWidth);
  }
  s.units.complete_shared();  // the picture reaches its file before the command says ok
  s.out.free({"DRAW_MODES ok"});
}

void cmd_draw_modes_e(Session& s) {
  RunState& st = s.st;
  require_modes(st);
  require_map_inputs(st);
  require(st.analysis.c.allocated(), "the couplings of the modes", "CALC_C");
  s.script.read({st.par.frac});
  if (std::isnan(st.par.frac)) fail("the coupling threshold FRAC is not a number");
  const FArray<cplx, 1>& c = st.analysis.c;
  const std::int32_t nmodes = st.eigen.nmodes;
  if (c.ubound(0) < nmodes) fail("the couplings do not cover every mode: give CALC_C again");
  double cmax = 0.0;
  for (std::int32_t i = 1; i <= nmodes; ++i) cmax = std::max(cmax, c(i).imag());
  std::vector<std::int32_t> chosen;
  for (std::int32_t n = 1; n <= nmodes; ++n)
    if (c(n).imag() >= st.par.frac * cmax) chosen.push_back(n);
  check_modes(st, chosen);
  for (std::int32_t n : chosen) {
    load_mode(st, n);
    drawmode(s.units, st.eigen.zout, numbering(st), kAxMax, n, kLineWidth);
    // Each writer normalises the mode it is given in place, and a second normalisation can land half a
    // period away: every map starts from a fresh copy, so that the three maps show the mode at one
    // common phase, each the map DRAW_MODES_P draws of that component without extra phase.
    for (std::int32_t p = 1; p <= 3; ++p) {
      load_mode(st, n);
      draw_map(s, n, p, 0.0);
    }
  }
  s.units.complete_shared();  // the picture reaches its file before the command says ok
  s.out.free({"DRAW_MODES_E ok"});
}

void cmd_draw_modes_p(Session& s) {
  RunState& st = s.st;
  require_modes(st);
  require_map_inputs(st);
  s.script.read({st.par.p, st.par.xphase});
  s.script.read({st.par.i1, st.par.i2});
  if (st.par.p < 1 || st.par.p > 3)
    fail("the Cartesian component P must be 1, 2 or 3 (got " + std::to_string(st.par.p) + ")");
  if (!std::isfinite(st.par.xphase)) fail("the extra phase XPHASE is not a finite number");
  for (std::int32_t n : mode_range(st, st.par.i1, st.par.i2)) {
    load_mode(st, n);
    draw_map(s, n, st.par.p, st.par.xphase);
  }
  s.units.complete_shared();  // the picture reaches its file before the command says ok
  s.out.free({"DRAW_MODES_P ok"});
}

void cmd_print_slices(Session& s) {
  RunState& st = s.st;
  ScriptParams& p = st.par;
  require_modes(st);
  s.script.read({p.i1, p.i2, p.dir, p.i0, p.j0, p.k0});
  for (std::int32_t n : mode_range(st, p.i1, p.i2)) {
    normalise_into_phases(st, n);
    print_slice(s.units, st.eigen.phases, n, numbering(st), p.dir, p.i0, p.j0, p.k0, sampling_of(st));
  }
  s.out.free({"PRINT_SLICES ok"});
}

void cmd_print_angle(Session& s) {
  RunState& st = s.st;
  ScriptParams& p = st.par;
  require_modes(st);
  s.script.read({p.i1, p.i2, p.dir, p.xc, p.yc, p.zc, p.r0});
  for (std::int32_t n : mode_range(st, p.i1, p.i2)) {
    normalise_into_phases(st, n);
    print_angle(s.units, st.eigen.phases, n, numbering(st), p.dir, p.xc, p.yc, p.zc, p.r0, sampling_of(st));
  }
  s.out.free({"PRINT_ANGLE ok"});
}

}  // namespace navek
