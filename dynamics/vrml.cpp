// VRML 2.0 scenes of vector fields: the block reduction of a field to unit arrows and the scene writer
// (fixed header with the arrow prototype and a white background, a viewpoint from the grid size, one
// arrow per cell of the grid given). Nothing that would corrupt a scene is ever written: a block whose
// cells sum to the zero vector and an arrow whose direction is not finite or does not fit its fields
// are left out with a warning, and the field of view is always a number.
#include "dynamics/vrml.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "base/error.h"
#include "io/files.h"
#include "io/format.h"

namespace navek {
namespace {

// The arrow prototype, its script and the background: one free-format record each (the record's own
// leading blank comes first, then this text; an empty text is an empty record).
constexpr std::array<std::string_view, 90> kHeader = {
    "",
    " PROTO Vector [",
    "field SFVec3f Position 0 0 0",
    "field SFVec3f Direction 0 0 0",
    "field SFFloat StemRadius 0.04",
    "field SFFloat HeadRadius 0.2",
    "field SFFloat HeadSize 0.5",
    "field SFColor Color 1 1 1",
    "]",
    "{",
    "DEF BasePoint Transform {",
    "translation IS Position",
    "children [",
    "DEF Stem Transform { # stem",
    "children[",
    "Shape{",
    "geometry Cylinder {\theight 0.5",
    "radius IS StemRadius ",
    "top FALSE bottom FALSE}",
    "appearance Appearance {",
    "material Material {diffuseColor IS Color }}",
    "}",
    "]",
    "}",
    "DEF Head Transform { # arrowhead",
    "children[",
    "Shape{",
    "geometry Cone\t {\theight IS HeadSize",
    "bottomRadius IS HeadRadius }",
    "appearance Appearance {",
    "material Material {diffuseColor 1 0 0 }}",
    "}",
    "\t]",
    "}",
    "]",
    "  }",
    "  DEF Build Script {",
    "\tfield  SFVec3f\tset_direction IS Direction",
    "\tfield  SFFloat\tset_headsize IS HeadSize",
    "\teventOut SFRotation rotation_changed",
    "\teventOut SFVec3f stemcenter_changed",
    "\teventOut SFVec3f stemscale_changed",
    "\teventOut SFVec3f headcenter_changed",
    "url \"vrmlscript:",
    "\tfunction initialize()",
    "{",
    "\t\tphi=0.0;cosphi=0.0;sinphi=0.0;",
    "\t\tnx=0.0;ny=0.0;nz=0.0;",
    "",
    "\t\tmagnitude=Math.sqrt(",
    "\t\t\t  set_direction[0]*set_direction[0]+",
    "\t\t\t  set_direction[1]*set_direction[1]+",
    "\t\t\t  set_direction[2]*set_direction[2]);",
    "\t\tif (magnitude > 0) {",
    "\t\t\tcosphi = set_direction[1] / magnitude;",
    "\t\t        nx = set_direction[2] / magnitude;",
    "\t\t        ny = 0.0 / magnitude;",
    "\t\t\tnz = -set_direction[0] / magnitude;",
    "\t\t        sinphi = Math.sqrt(nx * nx + nz * nz);",
    "\t\t\t}",
    "\t\tif (cosphi != 0) { phi = Math.atan(sinphi / cosphi);}",
    "\t\t\telse { phi = Math.PI / 2.0;}",
    "\t\t\tif (cosphi < 0) { phi += Math.PI;}",
    "\t\t\tif (sinphi == 0) { nx = 1; } ",
    "\t\telse {nx /= sinphi; nz /= sinphi;}",
    "\trotation_changed[0]=nx;",
    "\t\trotation_changed[1]=ny;",
    "\t\trotation_changed[2]=nz;",
    "\t\trotation_changed[3]=phi;",
    "\t\tstemcenter_changed[0]=0;",
    "\t\tstemcenter_changed[1]=(magnitude-set_headsize)/2;",
    "\t\tstemcenter_changed[2]=0;",
    "\t\tstemscale_changed[0]=1.0;",
    "\t\tstemscale_changed[1]=2.0*(magnitude-set_headsize);",
    "\t\tstemscale_changed[2]=1.0;",
    "\t\theadcenter_changed[0]=0;",
    "\t\theadcenter_changed[1]=magnitude-set_headsize/2;",
    "\t\theadcenter_changed[2]=0;",
    "\t}",
    "\t\" ",
    "}",
    "ROUTE Build.rotation_changed TO BasePoint.rotation",
    "ROUTE Build.stemcenter_changed TO Stem.translation",
    "ROUTE Build.stemscale_changed TO Stem.scale",
    "ROUTE Build.headcenter_changed TO Head.translation",
    "}",
    "Background {",
    "skyColor [1 1 1] groundColor [1 1 1]",
    "}",
    "DEF norm Viewpoint {",
};

// VRML's own default field of view (pi/4), for a scene whose layout gives no rule.
constexpr double kDefaultFieldOfView = 0.78539816339744831;

// Colour row c (1..8): the three bits of c - 1 as red, green, blue, red the highest.
std::array<int, 3> colour(int c) {
  return {((c - 1) >> 2) & 1, ((c - 1) >> 1) & 1, (c - 1) & 1};
}

// NINT: halves away from zero.
long nint(double x) {
  return std::lround(x);
}

struct SceneGrid {
  long nx = 0, ny = 0, nz = 0;
};

SceneGrid grid_of(const FArray<double, 4>& field, const FArray<std::int32_t, 3>& mask) {
  if (!field.allocated() || !mask.allocated() || field.lbound(3) != 1 || field.ubound(3) != 3)
    fail("internal: a VRML scene needs a vector field (0:nx, 0:ny, 0:nz, 1:3) and its mask");
  for (int d = 0; d < 3; ++d)
    if (field.lbound(d) != 0 || mask.lbound(d) != 0 || field.ubound(d) != mask.ubound(d))
      fail("internal: the vector field and the mask of a VRML scene cover different grids");
  return {field.ubound(0), field.ubound(1), field.ubound(2)};
}

void write_viewpoint(io::TextOut& out, const SceneGrid& g, int layout) {
  double fov = kDefaultFieldOfView;
  if (layout == 1 || layout == 2) {
    const long y = layout == 1 ? g.ny : g.ny * (g.nz + 1);
    const long d = std::max({g.nx, y, g.nz});
    const long w = std::max(g.nx, y);
    out.record(io::fmt_a("position", 8) + io::fmt_f(0.5 * static_cast<double>(g.nx), 15, 2) +
               io::fmt_f(0.5 * static_cast<double>(y), 15, 2) +
               io::fmt_f(3.0 * static_cast<double>(d), 15, 2));
    // A scene of one cell has D = W = 0; it takes the view of any grid with W = D.
    const double ratio = d > 0 ? static_cast<double>(w) / (2.0 * static_cast<double>(d)) : 0.5;
    fov = 1.2 * std::atan(ratio);
  }
  out.record(io::fmt_a("fieldOfView ", 12) + io::fmt_f(fov, 10, 7));
  out.free({"}"});
}

}  // namespace

void writevrml(io::Units& units, const FArray<double, 4>& field, const FArray<double, 1>& ms,
               const FArray<std::int32_t, 3>& mask, int layout, const std::string& fname) {
  const SceneGrid g = grid_of(field, mask);
  // Every mask value that draws an arrow must have its divisor; checked before the file is created.
  for (std::int32_t m : mask)
    if (m != 0 && (!ms.allocated() || m < ms.lbound(0) || m > ms.ubound(0)))
      fail("the mask value " + std::to_string(m) + " of the VRML scene \"" + fname +
           "\" has no entry in the table of divisors (" + std::to_string(ms.lbound(0)) + ".." +
           std::to_string(ms.ubound(0)) + ")");

  io::TextOut& out = units.open_text_out(fname);
  out.record(io::fmt_a("#VRML V2.0 utf8", 15));
  for (std::string_view text : kHeader) {
    if (text.empty())
      out.free_end();
    else
      out.free({text});
  }
  write_viewpoint(out, g, layout);

  long long left_out = 0;
  if (layout == 1 || layout == 2) {
    const int wd = layout == 1 ? 9 : 8;  // width and decimals of a direction component
    const int dd = layout == 1 ? 5 : 4;
    std::string line;
    for (long i = 0; i <= g.nx; ++i)
      for (long j = 0; j <= g.ny; ++j)
        for (long k = 0; k <= g.nz; ++k) {
          const std::int32_t m = mask(i, j, k);
          if (m == 0) continue;
          const std::array<int, 3> col = colour(m > 7 ? 1 : m);
          const double y = layout == 1 ? static_cast<double>(j) : static_cast<double>(j + g.ny * k) + 10.0;
          line = io::fmt_a("Vector { Position ", 18) + io::fmt_f(static_cast<double>(i), 8, 2) +
                 io::fmt_f(y, 8, 2) + io::fmt_f(static_cast<double>(k), 8, 2) + io::fmt_a(" Direction ", 12);
          bool drawable = true;
          for (int c = 1; c <= 3; ++c) {
            const double v = field(i, j, k, c) / ms(m);
            drawable = drawable && std::isfinite(v);
            line += io::fmt_f(v, wd, dd);
          }
          line += io::fmt_a(" Color ", 7);
          for (int b : col) line += io::fmt_i(b, 3);
          line += io::fmt_a(" }", 2);
          if (!drawable || line.find('*') != std::string::npos) {
            ++left_out;
            continue;
          }
          out.record(line);
        }
  }
  units.close_shared();

  if (layout != 1 && layout != 2)
    warn("the VRML layout " + std::to_string(layout) + " is neither 1 nor 2: the scene \"" + fname +
         "\" holds no arrows (give the layout with SET_VRML)");
  if (left_out > 0)
    warn("the VRML scene \"" + fname + "\" leaves out " + std::to_string(left_out) +
         (left_out == 1 ? " arrow whose" : " arrows whose") +
         " direction is not finite or too long for the scene's number fields");
}

double scene_bytes(double cells, int vrml1, int vrml2, int vrml3) {
  // The header is some 3 kB; an arrow line of the first layout is 92 characters.
  const double blocks = cells / std::max(1.0, static_cast<double>(vrml1) * vrml2 * vrml3);
  return 3000.0 + 90.0 * std::max(1.0, blocks);
}

void print_red_m(io::Units& units, const FArray<double, 4>& field, const FArray<std::int32_t, 3>& masque,
                 int layout, int vrml1, int vrml2, int vrml3, const std::string& fname) {
  const SceneGrid g = grid_of(field, masque);
  if (vrml1 < 1 || vrml2 < 1 || vrml3 < 1)
    fail("the VRML block steps must be at least 1 (got " + std::to_string(vrml1) + ", " +
         std::to_string(vrml2) + ", " + std::to_string(vrml3) + ")");
  // Upper indices of the reduced grid; one more than the blocks when the last block is a short one
  // (that layer stays empty), never fewer.
  const long nxr = nint(static_cast<double>(g.nx) / vrml1 + 0.49);
  const long nyr = nint(static_cast<double>(g.ny) / vrml2 + 0.49);
  const long nzr = nint(static_cast<double>(g.nz) / vrml3 + 0.49);
  const long nbx = (g.nx + vrml1) / vrml1, nby = (g.ny + vrml2) / vrml2, nbz = (g.nz + vrml3) / vrml3;

  FArray<double, 4> fieldr(Range{0, nxr}, Range{0, nyr}, Range{0, nzr}, Range{1, 3});
  FArray<std::int32_t, 3> maskr(Range{0, nxr}, Range{0, nyr}, Range{0, nzr});
  long long undefined = 0;
  for (long bx = 0; bx < nbx; ++bx)
    for (long by = 0; by < nby; ++by)
      for (long bz = 0; bz < nbz; ++bz) {
        std::array<double, 3> mtemp{0.0, 0.0, 0.0};
        long n = 0;
        for (long i = bx * vrml1; i <= std::min(bx * vrml1 + vrml1 - 1, g.nx); ++i)
          for (long j = by * vrml2; j <= std::min(by * vrml2 + vrml2 - 1, g.ny); ++j)
            for (long k = bz * vrml3; k <= std::min(bz * vrml3 + vrml3 - 1, g.nz); ++k) {
              if (masque(i, j, k) == 0) continue;
              for (int c = 0; c < 3; ++c) mtemp[c] += field(i, j, k, c + 1);
              ++n;
            }
        if (n == 0) continue;
        for (double& v : mtemp) v /= static_cast<double>(n);
        double len = std::sqrt(mtemp[0] * mtemp[0] + mtemp[1] * mtemp[1] + mtemp[2] * mtemp[2]);
        // Squares of very small or very large means leave the double range; hypot does not.
        if (!(len > 0.0 && std::isfinite(len))) len = std::hypot(mtemp[0], mtemp[1], mtemp[2]);
        // A mean of zero (cells that cancel, or a field that is zero) has no direction: no arrow.
        if (!(len > 0.0 && std::isfinite(len))) {
          ++undefined;
          continue;
        }
        maskr(bx, by, bz) = 1;
        for (int c = 0; c < 3; ++c) fieldr(bx, by, bz, c + 1) = mtemp[c] / len;
      }

  FArray<double, 1> ms2(Range{1, 1});
  ms2(1) = 1.0;
  writevrml(units, fieldr, ms2, maskr, layout, fname);
  if (undefined > 0)
    warn("the VRML scene \"" + fname + "\" has no arrow for " + std::to_string(undefined) +
         (undefined == 1 ? " block" : " blocks") +
         " of magnetic cells whose mean field is zero or not finite (no direction)");
}

}  // namespace navek
