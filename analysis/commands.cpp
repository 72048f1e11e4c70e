// Drive-field, coupling and spectrum commands: SET_HRF fills the drive amplitude from one of its
// patterns, CALC_C couples every mode to it, PRINT_C writes the coupling table and PRINT_ABS the
// absorption spectrum over the band of the strongly coupled modes.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "analysis/cartesian.h"
#include "base/finite.h"
#include "base/resources.h"
#include "dynamics/field_context.h"
#include "dynamics/vector_files.h"
#include "interpreter/handlers.h"
#include "io/format.h"
#include "state/preconditions.h"

namespace navek {
namespace {

using Item = io::ListReader::Item;

// SET_HRF 2: the amplitude falls linearly along the axis, +hamp in the first cell plane, -hamp in the last.
void ramp(FArray<cplx, 4>& hrf, const std::array<cplx, 3>& hamp, std::int32_t axis) {
  const long n = hrf.ubound(axis - 1);
  if (n == 0)
    fail("a ramp along axis " + std::to_string(axis) + " needs at least two cell planes; the grid has one");
  for (int c = 1; c <= 3; ++c)
    for (long k = 0; k <= hrf.ubound(2); ++k)
      for (long j = 0; j <= hrf.ubound(1); ++j)
        for (long i = 0; i <= hrf.ubound(0); ++i) {
          const long idx = axis == 1 ? i : axis == 2 ? j : k;
          const double factor = 1.0 - (2.0 * static_cast<double>(idx)) / static_cast<double>(n);
          hrf(i, j, k, c) = hamp[static_cast<std::size_t>(c - 1)] * factor;
        }
}

// SET_HRF 4: the drive vector mprf is set from the amplitude and the direction read into it; every
// magnetic cell gets the real field (mprf x m) / ms, empty cells none.
void perpendicular(RunState& st, double rfamp) {
  std::array<double, 3>& mprf = st.dyn.mprf;
  const double len = std::sqrt((mprf[0] * mprf[0] + mprf[1] * mprf[1]) + mprf[2] * mprf[2]);
  if (!std::isfinite(len) || !std::isfinite(rfamp))
    fail("the drive amplitude and direction must be finite numbers");
  if (len == 0.0) {
    // No direction: a drive of zero amplitude is simply no drive; any other is meaningless.
    if (rfamp != 0.0) fail("the direction of the drive is the zero vector");
    mprf = {0.0, 0.0, 0.0};
    return;
  }
  for (double& v : mprf) v = (v / len) * rfamp;
  const FArray<std::int32_t, 3>& masque = st.sample.masque;
  const FArray<double, 4>& m = st.dyn.m;
  FArray<cplx, 4>& hrf = st.dyn.hrf;
  for (long i = 0; i <= masque.ubound(0); ++i)
    for (long j = 0; j <= masque.ubound(1); ++j)
      for (long k = 0; k <= masque.ubound(2); ++k) {
        const std::int32_t mat = masque(i, j, k);
        if (mat == 0) continue;
        if (mat < 1 || mat > st.sample.nmat)
          fail("the mask holds material " + std::to_string(mat) + ", the table has " +
               std::to_string(st.sample.nmat));
        const double ms = st.sample.ms(mat);
        if (ms == 0.0) continue;  // a cell without magnetization has no perpendicular drive
        const double mx = m(i, j, k, 1), my = m(i, j, k, 2), mz = m(i, j, k, 3);
        const double t[3] = {my * mprf[2] - mz * mprf[1], mz * mprf[0] - mx * mprf[2],
                             mx * mprf[1] - my * mprf[0]};
        for (int a = 1; a <= 3; ++a) hrf(i, j, k, a) = cplx(t[a - 1], 0.0) / ms;
      }
  for (cplx& v : hrf) v = -v;
}

// PRINT_ABS band: from the lowest to the highest frequency among the modes whose coupling has an
// imaginary part above a hundredth of the largest; kept when no mode passes. Then widened.
void absorption_band(AnalysisState& an, const FArray<cplx, 1>& w, std::int32_t n) {
  double cmax = 0.0;
  for (std::int32_t i = 1; i <= n; ++i) cmax = std::max(cmax, std::fabs(an.c(i).imag()));
  for (std::int32_t i = 1; i <= n; ++i)
    if (std::fabs(an.c(i).imag()) > cmax / 100) {
      an.flow = w(i).real();
      break;
    }
  for (std::int32_t i = n; i >= 1; --i)
    if (std::fabs(an.c(i).imag()) > cmax / 100) {
      an.fhigh = w(i).real();
      break;
    }
  an.fhigh = 1.5 * an.fhigh;
  an.flow = 0.7 * an.flow;
}

// |Re(c / (w - wi))|, in extended precision. A mode without coupling adds nothing; an undamped mode
// met exactly at its frequency is a pole: infinite absorption (and `pole` is set).
double absorption_term(cplx c, double w, cplx wi, bool& pole) {
  if (c == cplx(0.0, 0.0)) return 0.0;
  const double a = w - wi.real();
  const double b = 0.0 - wi.imag();
  const long double den = static_cast<long double>(a) * a + static_cast<long double>(b) * b;
  if (den == 0.0L) {
    pole = true;
    return HUGE_VAL;
  }
  const long double num = static_cast<long double>(c.real()) * a + static_cast<long double>(c.imag()) * b;
  return static_cast<double>(std::fabs(num * (1.0L / den)));
}

void require_couplings(const RunState& st) {
  require(st.analysis.c.allocated(), "the couplings of the modes", "CALC_C");
  if (st.analysis.c.ubound(0) < st.eigen.nmodes)
    fail("the couplings do not cover every mode: give CALC_C again");
}

}  // namespace

void cmd_set_hrf(Session& s) {
  RunState& st = s.st;
  ScriptParams& p = st.par;
  DynamicsState& d = st.dyn;
  require_mask(st);
  s.script.read({p.k});
  if (!d.hrf.allocated()) create_array<cplx, 4>(d.hrf, "HRF", vector_field_bounds(st));
  d.hrf.fill(cplx(0.0, 0.0));
  if (p.k <= 2) {
    s.script.read({p.xr, p.xi, p.yr, p.yi, p.zr, p.zi});
    for (double v : {p.xr, p.xi, p.yr, p.yi, p.zr, p.zi})
      if (!std::isfinite(v))
        fail("the drive amplitude (" + number_text(p.xr) + ", " + number_text(p.xi) + ", " +
             number_text(p.yr) + ", " + number_text(p.yi) + ", " + number_text(p.zr) + ", " +
             number_text(p.zi) + ") must be finite numbers");
    const std::array<cplx, 3> hamp = {cplx(p.xr, p.xi), cplx(p.yr, p.yi), cplx(p.zr, p.zi)};
    if (p.k == 1) {
      for (int c = 1; c <= 3; ++c)
        for (long k = 0; k <= d.hrf.ubound(2); ++k)
          for (long j = 0; j <= d.hrf.ubound(1); ++j)
            for (long i = 0; i <= d.hrf.ubound(0); ++i)
              d.hrf(i, j, k, c) = hamp[static_cast<std::size_t>(c - 1)];
    } else if (p.k == 2) {
      s.script.read({p.axis});
      if (p.axis >= 1 && p.axis <= 3) ramp(d.hrf, hamp, p.axis);
    }
  } else if (p.k == 3) {
    s.script.read({p.ftype, Item::name(p.fname)});
    if (p.ftype == 1) loadhrft(s.units, d.hrf, p.fname);
  } else if (p.k == 4) {
    require_magnetization(st);
    require_materials(st);
    s.script.read({p.rfamp});
    s.script.read({d.mprf[0], d.mprf[1], d.mprf[2]});
    perpendicular(st, p.rfamp);
  }
  d.rf_set = true;
  s.out.free({"SET_HRF ok"});
}

void cmd_calc_c(Session& s) {
  RunState& st = s.st;
  require_mode_set(st);
  require_mask(st);
  require_magnetization(st);
  require(st.dyn.hrf.allocated(), "a drive field", "SET_HRF");
  AnalysisState& an = st.analysis;
  if (!an.c.allocated()) create_array(an.c, "C", {Range{1, st.eigen.nmodes}});
  require_couplings(st);
  an.c.fill(cplx(0.0, 0.0));
  const std::vector<std::int32_t> undefined =
      calc_c(an.c, st.dyn.m, st.dyn.hrf, st.eigen.modes, st.eigen.modesl,
             CellNumbering{st.sample.masque, st.eigen.num, st.eigen.nmag, &st.eigen.degr}, st.eigen.nmodes);
  if (!undefined.empty()) {
    std::string list;
    for (std::int32_t k : undefined) list += (list.empty() ? "" : ", ") + std::to_string(k);
    warn("the right and left forms of mode(s) " + list +
         " have no finite non-zero mutual product (an empty or broken mode): their coupling is 0");
  }
  // The couplings feed PRINT_C, PRINT_ABS and DRAW_MODES_E: an overflow of the products of huge mode
  // values or drive amplitudes ends the command here.
  for (std::int32_t k = 1; k <= st.eigen.nmodes; ++k)
    if (!std::isfinite(an.c(k).real()) || !std::isfinite(an.c(k).imag()))
      fail("the coupling of mode " + std::to_string(k) +
           " is not a finite number: the products of its values with the drive field are too large to "
           "represent");
  s.out.free({"CALC_C ok"});
}

void cmd_print_c(Session& s) {
  RunState& st = s.st;
  require_couplings(st);
  s.script.read({Item::name(st.par.fname)});
  const double gyro = st.dyn.gyro;
  require_finite_frequencies(st.eigen.w, st.eigen.nmodes, gyro);
  io::TextOut& f = s.units.open_text_out(st.par.fname);
  for (std::int32_t i = 1; i <= st.eigen.nmodes; ++i) {
    const cplx c = st.analysis.c(i), w = st.eigen.w(i);
    f.record(io::fmt_i(i, 5) + io::fmt_f(c.real(), 20, 6) + io::fmt_f(c.imag(), 20, 6) +
             io::fmt_f(gyro * w.real(), 28, 4) + io::fmt_f(gyro * w.imag(), 28, 4));
  }
  s.units.close_shared();
  s.out.free({"PRINT_C ok"});
}

void cmd_print_abs(Session& s) {
  RunState& st = s.st;
  AnalysisState& an = st.analysis;
  require_couplings(st);
  s.script.read({Item::name(st.par.fname)});
  s.script.read({st.par.dw});
  const double gyro = st.dyn.gyro;
  const double step = st.par.dw / gyro;
  if (!std::isfinite(st.par.dw) || !(st.par.dw > 0.0) || !std::isfinite(step) || !(step > 0.0))
    fail("the frequency step DW must be a positive finite number and GYRO must be positive (DW " +
         number_text(st.par.dw) + ", GYRO " + number_text(gyro) + ")");
  const std::int32_t n = st.eigen.nmodes;
  absorption_band(an, st.eigen.w, n);
  // A step below the resolution of the frequencies would never leave the band.
  const double wmax = std::max(std::fabs(an.flow), std::fabs(an.fhigh));
  if (an.flow < an.fhigh && !(wmax + step > wmax && -wmax + step > -wmax))
    fail("the frequency step DW is too small to advance through the band");
  // One free-format record (two reals and an integer, 62 bytes) per step through the band.
  if (an.flow < an.fhigh) {
    const double lines = std::ceil((an.fhigh - an.flow) / step);
    require_disk_space(
        st.par.fname, 62.0 * lines, 1.0,
        "the spectrum of " + number_text(lines) + " frequencies (DW " + number_text(st.par.dw) + ")");
  }

  // One line of the spectrum at w: the absorption and the mode of the largest term.
  struct Line {
    double value;
    std::int32_t imax;
    bool pole;
  };
  auto line = [&](double w) {
    double sum = 0.0, best = 0.0;
    Line l{0.0, 0, false};
    for (std::int32_t i = 1; i <= n; ++i) {
      const double t = absorption_term(an.c(i), w, st.eigen.w(i), l.pole);
      if (t > best) l.imax = i;
      best = std::max(best, t);
      sum += t;
    }
    l.value = 0.5 * w * sum;
    return l;
  };
  // Every line is computed and checked before the file is opened (the lines are computed again to be
  // written, which costs less than holding a long spectrum). An undamped mode met exactly at its
  // frequency is a pole of the spectrum: its line shows an infinite absorption, as it should; any other
  // value that is not a finite number is an overflow of the couplings or frequencies.
  for (double w = an.flow; w < an.fhigh; w = w + st.par.dw / gyro) {
    const Line l = line(w);
    if (std::isnan(l.value) || (std::isinf(l.value) && !l.pole))
      fail("the absorption at the frequency " + number_text(gyro * w) +
           " is not a finite number: the couplings or the frequencies of the modes are too large to "
           "represent");
  }
  io::TextOut& f = s.units.open_text_out(st.par.fname);
  for (double w = an.flow; w < an.fhigh; w = w + st.par.dw / gyro) {
    const Line l = line(w);
    f.free({gyro * w, l.value, l.imax});
  }
  s.units.close_shared();
  s.out.free({"PRINT_ABS ok"});
}

}  // namespace navek
