// Mode pictures in Encapsulated PostScript; see mode_pictures.h.
#include "analysis/mode_pictures.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "analysis/cartesian.h"
#include "analysis/phase.h"
#include "base/error.h"
#include "io/format.h"

namespace navek {
namespace {

using cplx = std::complex<double>;
using io::fmt_f;
using io::fmt_i;

constexpr const char* kEpsHeader = "%!PS-Adobe-3.0 EPSF-3.0";

// Draws a white line from the cell centre to the point at phase 0, then the ellipse in the cell's colour:
// a circle of radius maxaxis scaled by ellipt along the first axis and rotated by tilt degrees.
constexpr const char* kPlotEllipse[] = {"/plotEllipse", "{", "255 255 255 setrgbcolor", "newpath",
                                        "cx cy moveto", "initx inity rlineto", "stroke", "gsave", "newpath",
                                        // The cell colours are written 0..255; setrgbcolor takes 0..1.
                                        "cr 255 div cg 255 div cb 255 div setrgbcolor", "cx cy translate",
                                        "tilt rotate", "ellipt 1 scale", "0 0 maxaxis 0 360 arc", "stroke",
                                        "grestore", "} def"};

std::string eps_name(std::int32_t prefix, std::int32_t imode) {
  return fmt_i(prefix, 0) + "-" + fmt_i(imode, 0) + ".eps";
}

void bounding_box(io::TextOut& f, long x0, long y0, long x1, long y1) {
  f.record(std::string("%%BoundingBox:") + fmt_i(x0, 8) + fmt_i(y0, 8) + fmt_i(x1, 8) + fmt_i(y1, 8));
}

// "<name><value as I6> def"
std::string def_i(const char* name, long v) {
  return name + fmt_i(v, 6) + " def";
}

// The scale of the mode before the component map, MS(1)/10. The map is divided by its largest value, so
// only the sign of the scale reaches it: a zero MS(1) would wipe the mode out, so it takes the scale of
// MS(1) = 1, and a scale beyond 2^400 (or below 2^-400) is held there, so that the scaled mode, whose
// parts bring_into_range keeps below about 2^500, stays within the double range.
double map_scale(double ms1) {
  if (ms1 == 0.0) return 0.1;
  const double s = ms1 / 10;
  return std::copysign(std::clamp(std::fabs(s), 0x1p-400, 0x1p400), s);
}

}  // namespace

void drawmode(io::Units& units, FArray<cplx, 2>& zmode, const CellNumbering& cells, std::int32_t axmax,
              std::int32_t imode, std::int32_t lw) {
  const std::int32_t nmag = cells.nmag;
  const FArray<std::int32_t, 3>& masque = cells.masque;
  const FArray<std::int32_t, 3>& num = cells.num;
  FArray<double, 2> ptab(Range{1, nmag}, Range{1, 4});
  analyse_normalised(zmode, nmag, ptab, static_cast<double>(axmax), imode);

  const long nx = masque.ubound(0), ny = masque.ubound(1), nz = masque.ubound(2);
  const long pitch = 2L * axmax + 2;
  const long layer_step = pitch * ny + 50;  // distance between the bases of neighbouring layers
  const long x1 = nx * pitch + 2L * axmax + 52;
  // The box holds (ny+1)(nz+1) rows of ellipses and 100 points more. The gaps of 50 points between the
  // layers add up faster than that margin, so from about 16 layers on the top layer's ellipses (with
  // half their line width) would stick out: only then the box grows to hold them, with the margin of
  // 30 points that the bottom row has below its ellipses.
  const long top = nz * layer_step + pitch * ny + axmax;  // highest point of the top row's ellipses
  const long box = (ny + 1) * (nz + 1) * pitch + 100;
  const long y1 = top + (lw + 1) / 2 > box ? top + 30 : box;

  io::TextOut& f = units.open_text_out(eps_name(0, imode));
  f.record(kEpsHeader);
  bounding_box(f, -50, -50, x1, y1);
  f.put(fmt_i(lw, 1));
  f.free({" setlinewidth"});
  f.record("0 0 0 setrgbcolor");
  f.record(fmt_i(-50, 0) + fmt_i(-50, 6) + fmt_i(x1 + 50, 6) + fmt_i(y1 + 50, 6) + " rectfill");
  for (const char* row : kPlotEllipse) f.record(row);
  f.record(fmt_i(0, 0) + fmt_i(0, 7) + " translate");

  for (long k = 0; k <= nz; ++k)
    for (long i = 0; i <= nx; ++i)
      for (long j = 0; j <= ny; ++j) {
        if (masque(i, j, k) == 0) continue;
        const std::int32_t n = num(i, j, k);
        const double major = ptab(n, 4), minor = ptab(n, 3);
        const long t = std::clamp(std::lround(255.0 * major / axmax), 0L, 255L);
        long red = 0, green = t, blue = 255 - t;
        if (major > 0.5 * axmax) {
          red = t;
          green = 255 - t;
          blue = 0;
        }
        const double ellipt = (minor == 0.0 || major == 0.0) ? 1.0 : minor / major;
        f.free_end();
        f.record(def_i("/maxaxis ", std::lround(major)));
        f.record(def_i("/cr ", red));
        f.record(def_i("/cg ", green));
        f.record(def_i("/cb ", blue));
        f.record("/ellipt " + fmt_f(ellipt, 9, 6) + " def");
        f.record("/tilt " + fmt_f(ptab(n, 2) * 180.0 / (-3.14159), 16, 6) + " def");
        f.record(def_i("/cx ", pitch * i));
        f.record(def_i("/cy ", k * layer_step + pitch * j));
        f.record(def_i("/initx ", std::lround(zmode(n, 1).real() + 0.5)));
        f.record(def_i("/inity ", std::lround(zmode(n, 2).real() + 0.5)));
        f.free_end();
        f.record("plotEllipse");
        f.free_end();
      }
}

void drawmode_proj(io::Units& units, FArray<cplx, 2>& zmode, const CellNumbering& cells,
                   const FArray<double, 4>& m, double ms1, std::int32_t prefix, std::int32_t imode,
                   double xphase, std::int32_t p) {
  const std::int32_t nmag = cells.nmag;
  const FArray<std::int32_t, 3>& masque = cells.masque;
  const FArray<std::int32_t, 3>& num = cells.num;
  if (p < 1 || p > 3) fail("the Cartesian component must be 1, 2 or 3 (got " + std::to_string(p) + ")");
  FArray<double, 2> ptab(Range{1, nmag}, Range{1, 4});
  bring_into_range(zmode);
  const PhaseResult first = find_phase(zmode, nmag, ptab);
  const bool zero_mode = !(first.amp > 0.0);
  if (zero_mode)
    warn_zero_mode(imode);
  else
    scale_and_turn(zmode, map_scale(ms1), first.amp, first.ph + xphase);
  FArray<cplx, 2> zcart = local_to_cart(m, cells, zmode);
  // The largest magnitude of the drawn part. The root of the largest square is the same number while
  // that square is a normal number, but a square leaves the double range for a component beyond about
  // 1e154 or below 1e-154, which would give a map of NaN or a white one for a component that moves.
  double cmax = 0.0;
  for (long n = 1; n <= nmag; ++n) cmax = std::max(cmax, std::fabs(zcart(n, p).real()));
  if (cmax > 0.0) {
    // Only component p is drawn; the others, divided too, could leave the range beside a tiny one.
    for (long n = 1; n <= nmag; ++n) zcart(n, p) = zcart(n, p) / cmax;
  } else if (!zero_mode) {
    warn("component " + std::to_string(p) + " of mode " + std::to_string(imode) +
         " is zero at every position at this phase: its map is white");
  }

  const long nx = masque.ubound(0), ny = masque.ubound(1), nz = masque.ubound(2);
  const long height = nz > 0 ? (ny + 1) * (nz + 1) + 5 * nz + 5 : ny + 1;
  io::TextOut& f = units.open_text_out(eps_name(prefix, imode));
  f.record(kEpsHeader);
  bounding_box(f, 0, 0, nx + 1, height);
  for (long k = 0; k <= nz; ++k)
    for (long j = 0; j <= ny; ++j)
      for (long i = 0; i <= nx; ++i) {
        if (masque(i, j, k) == 0) continue;
        // Rounding can leave the largest value a unit in the last place outside -1..1.
        const double v = std::clamp(zcart(num(i, j, k), p).real(), -1.0, 1.0);
        const double hue = (1 - v) * 0.5 * 0.67;
        const double sat = std::min(std::fabs(v), 1.0);
        // Hue, saturation, brightness: full brightness, so that a zero value is a white square.
        f.record(fmt_f(hue, 0, 2) + " " + fmt_f(sat, 0, 2) + " 1 sethsbcolor");
        f.record(fmt_i(i, 0) + fmt_i(k * (ny + 5) + j, 6) + fmt_i(1, 6) + fmt_i(1, 6) + " rectfill");
      }
}

}  // namespace navek
