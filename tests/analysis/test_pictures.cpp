// DRAW_MODES, DRAW_MODES_E and DRAW_MODES_P run in-process on hand-made modes: the two picture layouts
// (golden files), their bounding boxes, the layers, the selection by coupling, the extra phase, zero
// modes and components, and the errors raised before any file. Every picture written must be accepted
// by Ghostscript.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "io/format.h"
#include "tests/analysis/mode_fixture.h"

namespace navek::test {
namespace {

// Two layers of 2 x 2 cells, (1, 1, 1) empty: seven positions (i slowest, k fastest). The bottom layer
// is magnetized along +z, the top one along +x.
const std::vector<std::array<cplx, 2>> kMode = {
    {cplx(1, 0), cplx(0, 0)},     {cplx(0.6, 0), cplx(0, 0.6)},  {cplx(0.2, 0), cplx(-0.1, 0)},
    {cplx(0, 0), cplx(0, 0)},     {cplx(0, 0.5), cplx(0.25, 0)}, {cplx(-0.3, 0.1), cplx(0.2, -0.4)},
    {cplx(0.05, 0), cplx(0, 0.1)}};

// Modes 1..4: kMode, then kMode turned and scaled in three ways.
void setup(RunState& st) {
  make_grid(st, 1, 1, 1, {1, 1, 1, 1, 1, 1, 1, 0});
  for (long i = 0; i <= 1; ++i)
    for (long j = 0; j <= 1; ++j) {
      st.dyn.m(i, j, 1, 1) = 800;
      st.dyn.m(i, j, 1, 3) = 0;
    }
  make_modes(st, 4);
  for (int k = 1; k <= 4; ++k) {
    std::vector<std::array<cplx, 2>> m = kMode;
    for (auto& p : m)
      for (auto& c : p) c *= std::polar(1.0 + 0.5 * (k - 1), 0.9 * (k - 1));
    set_mode(st, k, m);
  }
  set_couplings(st, {0.0, 0.0, 0.0, 0.0});
}

struct PictureRun : CommandRun {
  explicit PictureRun(const std::string& script) : CommandRun(script, setup) {}
  std::set<std::string> files() const { return written(); }
  // Every picture: Ghostscript accepts it, and its second line is the bounding box.
  void check_pictures() const {
    const std::regex box(R"(%%BoundingBox:( {0,7}-?\d{1,8}){4})");
    for (const std::string& f : files()) {
      SCOPED_TRACE(f);
      const auto lines = split_lines(dir.read(f));
      ASSERT_GE(lines.size(), 2u);
      EXPECT_EQ(lines[0], "%!PS-Adobe-3.0 EPSF-3.0");
      EXPECT_TRUE(std::regex_match(lines[1], box)) << lines[1];
      EXPECT_EQ(lines[1].size(), 46u);
      EXPECT_EQ(dir.read(f).find("NaN"), std::string::npos);
      EXPECT_TRUE(ghostscript_accepts(dir.dir() / f));
    }
  }
};

std::string kw(InProcessRun& t) {
  std::string k;
  t.session().script.read({io::ListReader::Item::word(k)});
  return k;
}

TEST(Pictures, GoldenEllipsePictureAndComponentMap) {
  PictureRun r("1 1\nDRAW_MODES_P\n3 0.0\n1 1\n");
  cmd_draw_modes(r.t.session());
  kw(r.t);
  cmd_draw_modes_p(r.t.session());
  EXPECT_EQ(r.t.printed(), " DRAW_MODES ok\n DRAW_MODES_P ok\n");
  EXPECT_EQ(r.files(), (std::set<std::string>{"0-1.eps", "3-1.eps"}));
  expect_golden(r.dir.read("0-1.eps"), "analysis/0-1.eps");
  expect_golden(r.dir.read("3-1.eps"), "analysis/3-1.eps");
  r.check_pictures();
}

TEST(Pictures, BoundingBoxesAndLayers) {
  for (int nz : {0, 1}) {
    SCOPED_TRACE(nz);
    InTempDir dir;
    InProcessRun t("1 1\nDRAW_MODES_P\n3 0\n1 1\n");
    make_grid(t.st(), 4, 4, nz, {}, {1, 0, 0});
    make_modes(t.st(), 1);
    std::vector<std::array<cplx, 2>> m(static_cast<std::size_t>(t.st().eigen.nmag), {cplx(0, 0), cplx(0, 0)});
    for (std::size_t p = 0; p < m.size(); ++p) m[p] = {cplx(0.1 * p, 0), cplx(0, 0.5)};
    set_mode(t.st(), 1, m);
    cmd_draw_modes(t.session());
    kw(t);
    cmd_draw_modes_p(t.session());
    t.printed();
    const auto e = split_lines(dir.read("0-1.eps"));
    const auto p = split_lines(dir.read("3-1.eps"));
    if (nz == 0) {
      EXPECT_EQ(e[1], "%%BoundingBox:     -50     -50     260     310");
      EXPECT_EQ(e[4], "-50   -50   310   360 rectfill");
      EXPECT_EQ(p[1], "%%BoundingBox:       0       0       5       5");
    } else {
      EXPECT_EQ(e[1], "%%BoundingBox:     -50     -50     260     520");
      // Cell (0, 0, 1) follows the 25 cells of the first layer; its layer stands 4 * 42 + 50 higher.
      EXPECT_EQ(e[23 + 14 * 25 + 8], "/cy    218 def");
      EXPECT_EQ(p[1], "%%BoundingBox:       0       0       5      20");
      EXPECT_EQ(p[2 + 2 * 25 + 1], "0     9     1     1 rectfill");
    }
    EXPECT_EQ(e[2], "2  setlinewidth");
    EXPECT_EQ(e[22], "0      0 translate");
    EXPECT_TRUE(ghostscript_accepts(dir.dir() / "0-1.eps"));
    EXPECT_TRUE(ghostscript_accepts(dir.dir() / "3-1.eps"));
  }
}

// The box of the ellipse picture is (ny+1)(nz+1) pitches and 100 points high. It holds the top layer's
// ellipses (radius 20 about the top row's centres, the line 2 wide) up to 15 layers above the first;
// only beyond that it grows, to the top of those ellipses and the 30 points of margin that the bottom
// row has below its ellipses (their lowest point is -20, the box starts at -50).
TEST(Pictures, BoxGrowsOnlyWhenTheTopLayerWouldStickOut) {
  struct Case {
    int nx, ny, nz;
    long y1;
  };
  const Case cases[] = {
      {0, 1, 11, 12 * 2 * 42 + 100},  // 1108
      {0, 1, 12, 13 * 2 * 42 + 100},  // 1192, with the top ellipses up to 12 * 92 + 42 + 20 = 1166
      {1, 0, 15, 16 * 42 + 100},      // 772; top 15 * 50 + 20 = 770, and 771 with the line
      {0, 1, 15, 16 * 2 * 42 + 100},  // 1444; top 15 * 92 + 62 = 1442
      {0, 1, 16, 16 * 92 + 62 + 30},  // 1564: 17 * 84 + 100 = 1528 would cut the top layer
      {0, 1, 19, 19 * 92 + 62 + 30},  // 1840
      {2, 3, 20, 20 * (3 * 42 + 50) + 3 * 42 + 20 + 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.nx) + " " + std::to_string(c.ny) + " " + std::to_string(c.nz));
    InTempDir dir;
    InProcessRun t("1 1\n");
    make_grid(t.st(), c.nx, c.ny, c.nz);
    make_modes(t.st(), 1);
    std::vector<std::array<cplx, 2>> m(static_cast<std::size_t>(t.st().eigen.nmag), {cplx(1, 0), cplx(0, 1)});
    set_mode(t.st(), 1, m);
    cmd_draw_modes(t.session());
    t.printed();
    const auto e = split_lines(dir.read("0-1.eps"));
    const long y1 = std::stol(e[1].substr(38));
    EXPECT_EQ(y1, c.y1);
    long top = 0;
    for (const std::string& l : e)
      if (l.rfind("/cy ", 0) == 0) top = std::max(top, std::stol(l.substr(4, 6)));
    EXPECT_EQ(top, c.nz * (42L * c.ny + 50) + 42L * c.ny);
    EXPECT_GE(y1, top + 20 + 1);  // every circle drawn (radius 20, all of the same size) is inside
    EXPECT_EQ(e[4], "-50   -50" + io::fmt_i(42L * c.nx + 92 + 50, 6) + io::fmt_i(y1 + 50, 6) + " rectfill");
    EXPECT_TRUE(ghostscript_accepts(dir.dir() / "0-1.eps"));
  }
}

// The ellipse of the largest motion: semi-axis 20, pure red; the line to the point at phase 0.
TEST(Pictures, LargestEllipseIsRed) {
  PictureRun r("1 1\n");
  cmd_draw_modes(r.t.session());
  r.t.printed();
  const auto e = split_lines(r.dir.read("0-1.eps"));
  // Cell (0, 0, 0), position 1, is the first block after the 23 head rows.
  EXPECT_EQ(e[24], "/maxaxis     20 def");
  EXPECT_EQ(e[25], "/cr    255 def");
  EXPECT_EQ(e[26], "/cg      0 def");
  EXPECT_EQ(e[27], "/cb      0 def");
  EXPECT_EQ(e[23], " ");
  EXPECT_EQ(e[35], "plotEllipse");
  // The zero position (0, 1, 1) draws no ellipse: semi-axis 0, ellipticity 1, pure blue, no line.
  const std::vector<std::string> zero(e.begin() + 23 + 14 * 5, e.begin() + 23 + 14 * 6);
  EXPECT_EQ(zero[1], "/maxaxis      0 def");
  EXPECT_EQ(zero[4], "/cb    255 def");
  EXPECT_EQ(zero[5], "/ellipt  1.000000 def");
  EXPECT_EQ(zero[9], "/initx      1 def");
  EXPECT_EQ(zero[10], "/inity      1 def");
}

TEST(Pictures, DrawModesRangeEachFromAFreshCopy) {
  PictureRun r("3 2\n2 4\n3 3\n");
  cmd_draw_modes(r.t.session());
  EXPECT_TRUE(r.files().empty());
  cmd_draw_modes(r.t.session());
  r.t.session().units.close_all();
  const std::string third = r.dir.read("0-3.eps");
  EXPECT_EQ(r.files(), (std::set<std::string>{"0-2.eps", "0-3.eps", "0-4.eps"}));
  cmd_draw_modes(r.t.session());
  r.t.printed();
  EXPECT_EQ(r.dir.read("0-3.eps"), third);
  r.check_pictures();
}

// The picture stays open on the shared unit until the next file is opened there: the earlier pictures
// of a range are complete when the command returns, the last one when the run ends.
TEST(Pictures, PictureCompletedByTheNextOpen) {
  PictureRun r("1 2\n");
  cmd_draw_modes(r.t.session());
  const std::string first = r.dir.read("0-1.eps");
  EXPECT_EQ(split_lines(first).size(), 23u + 14 * 7);
  EXPECT_TRUE(ghostscript_accepts(r.dir.dir() / "0-1.eps"));
  r.t.printed();
  EXPECT_EQ(split_lines(r.dir.read("0-2.eps")).size(), 23u + 14 * 7);
}

// Couplings with imaginary parts 4, -10, 2, 1.9 and FRAC 0.5: the threshold is 2, so modes 1 and 3 are
// drawn, each as an ellipse picture and three component maps; mode 2 is not, although its imaginary
// part has the largest magnitude.
TEST(Pictures, DrawModesESelection) {
  PictureRun r("0.5\n");
  const double im[] = {4, -10, 2, 1.9};
  for (int k = 1; k <= 4; ++k) r.t.st().analysis.c(k) = cplx(1, im[k - 1]);
  cmd_draw_modes_e(r.t.session());
  EXPECT_EQ(r.t.printed(), " DRAW_MODES_E ok\n");
  EXPECT_EQ(r.files(), (std::set<std::string>{"0-1.eps", "1-1.eps", "2-1.eps", "3-1.eps", "0-3.eps",
                                              "1-3.eps", "2-3.eps", "3-3.eps"}));
  r.check_pictures();
}

TEST(Pictures, DrawModesENegativeCouplingsDrawNothing) {
  PictureRun r("0\n");
  for (int k = 1; k <= 4; ++k) r.t.st().analysis.c(k) = cplx(1, -k);
  cmd_draw_modes_e(r.t.session());
  EXPECT_EQ(r.t.printed(), " DRAW_MODES_E ok\n");
  EXPECT_TRUE(r.files().empty());
}

struct MapCell {
  double hue, sat;
};
std::vector<MapCell> map_cells(const std::string& text) {
  std::vector<MapCell> cells;
  const auto lines = split_lines(text);
  for (std::size_t l = 2; l < lines.size(); l += 2) {
    std::istringstream is(lines[l]);
    MapCell c;
    double one;
    is >> c.hue >> c.sat >> one;
    cells.push_back(c);
  }
  return cells;
}

// DRAW_MODES_P 2 names its maps 2-n and shows the y component; an extra phase of pi reverses every value,
// exchanging red and blue.
TEST(Pictures, ExtraPhaseOfPiReversesTheMap) {
  PictureRun r("2 0.0\n1 4\nDRAW_MODES_P\n2 3.14159265\n1 1\n");
  cmd_draw_modes_p(r.t.session());
  r.t.session().units.close_all();
  EXPECT_EQ(r.files(), (std::set<std::string>{"2-1.eps", "2-2.eps", "2-3.eps", "2-4.eps"}));
  const std::string plain = r.dir.read("2-1.eps");
  kw(r.t);
  cmd_draw_modes_p(r.t.session());
  r.t.printed();
  const auto a = map_cells(plain), b = map_cells(r.dir.read("2-1.eps"));
  ASSERT_EQ(a.size(), 7u);
  ASSERT_EQ(b.size(), 7u);
  bool some_colour = false;
  for (std::size_t c = 0; c < a.size(); ++c) {
    EXPECT_NEAR(a[c].hue + b[c].hue, 0.67, 0.0101) << c;
    EXPECT_NEAR(a[c].sat, b[c].sat, 0.0101) << c;
    some_colour |= a[c].sat > 0.5;
  }
  EXPECT_TRUE(some_colour);
  r.check_pictures();
}

TEST(Pictures, ZeroModeAndZeroComponentGiveWhiteMaps) {
  PictureRun r("3 0\n1 1\n");
  RunState& st = r.t.st();
  for (long i = 0; i <= 1; ++i)
    for (long j = 0; j <= 1; ++j) st.dyn.m(i, j, 1, 1) = 0, st.dyn.m(i, j, 1, 3) = 800;  // all along +z
  testing::internal::CaptureStderr();
  cmd_draw_modes_p(r.t.session());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("component 3 of mode 1 is zero at every position"), std::string::npos) << err;
  r.t.session().units.close_shared();  // the picture is complete (as when the next file opens)
  ASSERT_FALSE(map_cells(r.dir.read("3-1.eps")).empty());
  for (const MapCell& c : map_cells(r.dir.read("3-1.eps"))) EXPECT_EQ(c.sat, 0.0);
  st.eigen.modes.fill(0.0);
  InProcessRun u("1 1\n3 0\n1 1\n");
  u.st() = std::move(st);
  testing::internal::CaptureStderr();
  cmd_draw_modes(u.session());
  cmd_draw_modes_p(u.session());
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("mode 1 is zero at every position"), std::string::npos) << err;
  u.printed();
  for (const MapCell& c : map_cells(r.dir.read("3-1.eps"))) EXPECT_EQ(c.sat, 0.0);
  r.check_pictures();
}

// A component map lists the magnetic cells of the 2 x 2 x 2 sample layer by layer, rows of i: the
// position (from 0) of each, in that order.
std::vector<std::size_t> map_positions(const RunState& st) {
  std::vector<std::size_t> pos;
  for (long k = 0; k <= 1; ++k)
    for (long j = 0; j <= 1; ++j)
      for (long i = 0; i <= 1; ++i)
        if (st.sample.masque(i, j, k) != 0)
          pos.push_back(static_cast<std::size_t>(st.eigen.num(i, j, k) - 1));
  return pos;
}

int count_lines(const std::string& text, const std::string& what) {
  int n = 0;
  for (const std::string& l : split_lines(text)) n += l.find(what) != std::string::npos;
  return n;
}

// Runs DRAW_MODES_P of component p, no extra phase, on mode n of r's state; returns the map.
std::string draw_modes_p_map(PictureRun& r, int p, int n) {
  InProcessRun u(std::to_string(p) + " 0.0\n" + std::to_string(n) + " " + std::to_string(n) + "\n");
  u.st() = std::move(r.t.st());
  cmd_draw_modes_p(u.session());
  u.session().units.close_all();
  r.t.st() = std::move(u.st());
  return r.dir.read(std::to_string(p) + "-" + std::to_string(n) + ".eps");
}

// Every position moves along one line: the precession point of (z1, z2) = c (1, s) e^(i a) with c real
// and s = +1 or -1. With M along +z the local components are x and y, so the x and y maps of such a mode
// are equal (s = +1) or opposite (s = -1) cell by cell. DRAW_MODES_E must show the three maps at one
// common phase: each is the map DRAW_MODES_P draws of that component with no extra phase, byte for byte,
// whatever the ellipse picture and the earlier maps did to their copies of the mode.
TEST(Pictures, DrawModesEMapsShowTheModeAtOneCommonPhase) {
  const std::vector<double> c = {1.0, -0.6, 0.3, 0.8, -1.0, 0.45, -0.2};
  struct Case {
    double sign, a;
  };
  const Case cases[] = {{1, 0.0}, {-1, 0.0}, {1, 0.7}, {-1, 2.3}};
  PictureRun r("0\n");
  RunState& st = r.t.st();
  for (long i = 0; i <= 1; ++i)
    for (long j = 0; j <= 1; ++j) st.dyn.m(i, j, 1, 1) = 0, st.dyn.m(i, j, 1, 3) = 800;  // all along +z
  for (int k = 1; k <= 4; ++k) {
    std::vector<std::array<cplx, 2>> m;
    for (double v : c) {
      const cplx z = std::polar(v, cases[k - 1].a);
      m.push_back({z, cases[k - 1].sign * z});
    }
    set_mode(st, k, m);
  }
  for (int k = 1; k <= 4; ++k) st.analysis.c(k) = cplx(0, 1);
  testing::internal::CaptureStderr();
  cmd_draw_modes_e(r.t.session());
  r.t.session().units.close_all();
  // Nothing moves along M: every z map is white, with its warning.
  EXPECT_EQ(count_lines(testing::internal::GetCapturedStderr(), "is zero at every position"), 4);
  std::map<std::string, std::string> maps;
  for (int k = 1; k <= 4; ++k)
    for (int p = 1; p <= 3; ++p) {
      const std::string name = std::to_string(p) + "-" + std::to_string(k) + ".eps";
      maps[name] = r.dir.read(name);
    }
  const std::vector<std::size_t> pos = map_positions(st);
  for (int k = 1; k <= 4; ++k) {
    SCOPED_TRACE("mode " + std::to_string(k));
    const auto x = map_cells(maps["1-" + std::to_string(k) + ".eps"]);
    const auto y = map_cells(maps["2-" + std::to_string(k) + ".eps"]);
    ASSERT_EQ(x.size(), 7u);
    ASSERT_EQ(y.size(), 7u);
    for (std::size_t q = 0; q < x.size(); ++q) {
      SCOPED_TRACE(q);
      EXPECT_NEAR(x[q].sat, std::fabs(c[pos[q]]), 0.0051);
      EXPECT_NEAR(y[q].sat, std::fabs(c[pos[q]]), 0.0051);
      if (cases[k - 1].sign > 0)
        EXPECT_NEAR(x[q].hue, y[q].hue, 0.0051);
      else
        EXPECT_NEAR(x[q].hue + y[q].hue, 0.67, 0.0101);
    }
    for (int p = 1; p <= 3; ++p) {
      SCOPED_TRACE("component " + std::to_string(p));
      const std::string name = std::to_string(p) + "-" + std::to_string(k) + ".eps";
      testing::internal::CaptureStderr();
      EXPECT_EQ(maps[name], draw_modes_p_map(r, p, k));
      testing::internal::GetCapturedStderr();
    }
  }
  r.check_pictures();
}

// The map is normalised to its largest value, so MS of material 1 only scales the values on the way:
// with MS(1) = 0 (a mode set loaded for another sample, say), or so large or small that the squares of
// the scaled values would leave the double range, every map is the map of MS(1) = 800, byte for byte,
// and no "component is zero" warning appears.
TEST(Pictures, MapsDoNotDependOnMsOfMaterialOne) {
  PictureRun r("0\n");
  for (int k = 1; k <= 4; ++k) r.t.st().analysis.c(k) = cplx(0, 1);
  cmd_draw_modes_e(r.t.session());
  r.t.session().units.close_all();
  std::map<std::string, std::string> with_ms;
  for (const std::string& f : r.files()) with_ms[f] = r.dir.read(f);
  ASSERT_EQ(with_ms.size(), 16u);

  for (double ms : {0.0, 1e308, 1e-300}) {
    SCOPED_TRACE(ms);
    for (const auto& [name, text] : with_ms) std::filesystem::remove(r.dir.dir() / name);
    r.t.st().sample.ms(1) = ms;
    InProcessRun u("0\n");
    u.st() = std::move(r.t.st());
    testing::internal::CaptureStderr();
    cmd_draw_modes_e(u.session());
    u.session().units.close_all();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    for (const auto& [name, text] : with_ms) {
      SCOPED_TRACE(name);
      EXPECT_EQ(r.dir.read(name), text);
    }
    r.t.st() = std::move(u.st());
    testing::internal::CaptureStderr();
    for (int p = 1; p <= 3; ++p)
      for (int k = 1; k <= 4; ++k) {
        SCOPED_TRACE(std::to_string(p) + "-" + std::to_string(k));
        EXPECT_EQ(draw_modes_p_map(r, p, k), with_ms[std::to_string(p) + "-" + std::to_string(k) + ".eps"]);
      }
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
  }
  r.check_pictures();
}

// kMode at sizes far from ordinary values, and the mode of the report: two parts at +1e308 and -1e308
// beside ordinary ones. Each huge or tiny mode comes with the ordinary mode it must be drawn as: kMode
// itself, or the reported mode scaled by 2^-1000 (exactly, into ordinary values). Every product of a
// power of two is exact, so those pictures are equal byte for byte; 1e300 is no power of two, and
// rounds differently on the way, but to no printed digit here.
struct SizedMode {
  const char* name;
  int mode, reference;
};
const SizedMode kSizedModes[] = {
    {"kMode * 2^1023, largest part about 9e307", 2, 1},
    {"kMode * 2^-1000, every square below the smallest double", 3, 1},
    {"kMode * 1e300", 4, 1},
    {"parts at +1e308 and -1e308 beside ordinary ones", 5, 6},
};

std::vector<std::array<cplx, 2>> scaled(std::vector<std::array<cplx, 2>> m, double f) {
  for (auto& p : m)
    for (auto& c : p) c = cplx(c.real() * f, c.imag() * f);
  return m;
}

// Modes 1..6 of kSizedModes on the grid of setup(); every coupling draws.
void setup_sized(RunState& st) {
  setup(st);
  make_modes(st, 6);
  std::vector<std::array<cplx, 2>> reported = kMode;
  reported[1] = {cplx(1e308, 0), cplx(0, 0.6e308)};
  reported[5][1] = cplx(-1e308, 0);
  const std::vector<std::vector<std::array<cplx, 2>>> modes = {
      kMode,    scaled(kMode, 0x1p1023),    scaled(kMode, 0x1p-1000), scaled(kMode, 1e300),
      reported, scaled(reported, 0x1p-1000)};
  for (int k = 1; k <= 6; ++k) set_mode(st, k, modes[static_cast<std::size_t>(k - 1)]);
  set_couplings(st, std::vector<cplx>(6, cplx(0, 1)));
}

// DRAW_MODES, DRAW_MODES_P of each component with an extra phase, then DRAW_MODES_E (which draws the
// maps again without it): every picture of a huge or tiny mode is that of its ordinary mode, holds no
// value that is not a number, and no warning calls a mode or a map zero.
TEST(Pictures, HugeAndTinyModesDrawAsTheirOrdinaryModes) {
  PictureRun r("1 6\n1 0.4\n1 6\n2 0.4\n1 6\n3 0.4\n1 6\n0\n");
  setup_sized(r.t.st());
  std::map<std::string, std::string> pictures;  // "<command>: <file>"
  auto keep = [&](const std::string& command) {
    r.t.session().units.close_all();
    for (const std::string& f : r.files()) pictures[command + ": " + f] = r.dir.read(f);
  };
  testing::internal::CaptureStderr();
  cmd_draw_modes(r.t.session());
  for (int p = 1; p <= 3; ++p) cmd_draw_modes_p(r.t.session());
  keep("DRAW_MODES(_P)");
  cmd_draw_modes_e(r.t.session());
  keep("DRAW_MODES_E");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(r.t.printed(),
            " DRAW_MODES ok\n DRAW_MODES_P ok\n DRAW_MODES_P ok\n DRAW_MODES_P ok\n"
            " DRAW_MODES_E ok\n");
  ASSERT_EQ(pictures.size(), 2u * 6 * 4);
  for (const auto& [name, text] : pictures) {
    SCOPED_TRACE(name);
    for (const char* bad : {"NaN", "nan", "inf", "Inf", "*"})
      EXPECT_EQ(text.find(bad), std::string::npos) << bad;
  }
  for (const SizedMode& c : kSizedModes) {
    SCOPED_TRACE(c.name);
    for (const char* command : {"DRAW_MODES(_P)", "DRAW_MODES_E"})
      for (int prefix = 0; prefix <= 3; ++prefix) {
        auto file = [&](int mode) {
          return std::string(command) + ": " + std::to_string(prefix) + "-" + std::to_string(mode) + ".eps";
        };
        SCOPED_TRACE(file(c.mode));
        EXPECT_EQ(pictures.at(file(c.mode)), pictures.at(file(c.reference)));
      }
  }
}

// A map is white, with its warning, only when its component is zero at every position. A component
// that moves, however little beside the rest of the mode, is drawn to full scale: here every cell is
// magnetized along +x, so the Cartesian components are (0, z2, -z1), with z2 = 1 everywhere and z1 of
// 1e-170 times the values a, whose squares underflow.
TEST(Pictures, WhiteMapOnlyForAComponentThatIsZero) {
  const std::vector<double> a = {1.0, -0.6, 0.3, 0.8, -1.0, 0.45, -0.2};
  struct Case {
    int p;
    bool white;
  };
  const Case cases[] = {{1, true}, {2, false}, {3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p);
    PictureRun r(std::to_string(c.p) + " 0\n1 1\n");
    RunState& st = r.t.st();
    for (long i = 0; i <= 1; ++i)
      for (long j = 0; j <= 1; ++j)
        for (long k = 0; k <= 1; ++k) st.dyn.m(i, j, k, 1) = 800, st.dyn.m(i, j, k, 3) = 0;
    std::vector<std::array<cplx, 2>> m;
    for (double v : a) m.push_back({cplx(1e-170 * v, 0), cplx(1, 0)});
    set_mode(st, 1, m);
    testing::internal::CaptureStderr();
    cmd_draw_modes_p(r.t.session());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.t.printed(), " DRAW_MODES_P ok\n");
    EXPECT_EQ(err.find("its map is white") != std::string::npos, c.white) << err;
    const std::string map = r.dir.read(std::to_string(c.p) + "-1.eps");
    const std::vector<std::size_t> pos = map_positions(st);
    const auto cells = map_cells(map);
    ASSERT_EQ(cells.size(), a.size());
    for (std::size_t q = 0; q < cells.size(); ++q)
      EXPECT_NEAR(cells[q].sat, c.white ? 0.0 : c.p == 2 ? 1.0 : std::fabs(a[pos[q]]), 0.0051) << q;
  }
}

TEST(Pictures, ErrorsComeBeforeAnyFile) {
  expect_errors_before_any_file(
      {
          {"mode 5", cmd_draw_modes, "2 5\n", "mode 5 does not exist: the mode set holds modes 1..4"},
          {"mode 0", cmd_draw_modes_p, "1 0\n0 1\n", "mode 0 does not exist"},
          {"component 4", cmd_draw_modes_p, "4 0\n1 1\n",
           "the Cartesian component P must be 1, 2 or 3 (got 4)"},
          {"component 0", cmd_draw_modes_p, "0 0\n1 1\n",
           "the Cartesian component P must be 1, 2 or 3 (got 0)"},
      },
      setup);
  PictureRun r("0.5\n");
  r.t.st().analysis.c.deallocate();
  EXPECT_EQ(r.error(cmd_draw_modes_e), "needs the couplings of the modes: give CALC_C first");
  PictureRun n("1 1\n");
  n.t.st().eigen.modes(2, 1, 1) = cplx(std::nan(""), 0);
  EXPECT_EQ(n.error(cmd_draw_modes), "mode 1 holds values that are not finite numbers");
  for (Handler h : {cmd_draw_modes, cmd_draw_modes_e, cmd_draw_modes_p}) {
    PictureRun v("1 1\n1 1\n");
    v.t.st().eigen.modes_freed = true;
    EXPECT_EQ(v.error(h), "the two-component modes were released by VEC3; give this command before VEC3");
    EXPECT_TRUE(v.files().empty());
  }
}

}  // namespace
}  // namespace navek::test

namespace navek::test {
namespace {

// Renders an EPS file with Ghostscript at 10 pixels per point and returns the RGB pixel at (x, y) points
// from the lower left corner of the bounding box.
struct Raster {
  int w = 0, h = 0;
  std::string rgb;
  std::array<int, 3> at(double x, double y) const {
    const int px = static_cast<int>(x * 10), py = h - 1 - static_cast<int>(y * 10);
    const std::size_t o = 3 * (static_cast<std::size_t>(py) * w + px);
    return {static_cast<unsigned char>(rgb[o]), static_cast<unsigned char>(rgb[o + 1]),
            static_cast<unsigned char>(rgb[o + 2])};
  }
};

Raster render(const std::filesystem::path& eps) {
  TempDir out;
  const std::filesystem::path ppm = out / "r.ppm";
  const std::string cmd = "gs -dBATCH -dNOPAUSE -dSAFER -q -dEPSCrop -r720 -sDEVICE=ppmraw -sOutputFile='" +
                          ppm.string() + "' '" + eps.string() + "' > /dev/null 2>&1";
  Raster r;
  if (std::system(cmd.c_str()) != 0) return r;
  const std::string data = read_file(ppm);
  // Header: "P6", width, height, maxval, separated by white space, with "#" comment lines.
  std::size_t pos = 0;
  std::vector<int> fields;
  std::string magic;
  while (pos < data.size() && fields.size() < 3) {
    if (std::isspace(static_cast<unsigned char>(data[pos]))) {
      ++pos;
    } else if (data[pos] == '#') {
      pos = data.find('\n', pos);
    } else {
      std::size_t e = pos;
      while (e < data.size() && !std::isspace(static_cast<unsigned char>(data[e]))) ++e;
      const std::string tok = data.substr(pos, e - pos);
      if (magic.empty())
        magic = tok;
      else
        fields.push_back(std::stoi(tok));
      pos = e;
    }
  }
  if (magic != "P6" || fields.size() != 3) return Raster{};
  r.w = fields[0];
  r.h = fields[1];
  r.rgb = data.substr(pos + 1);
  return r;
}

// What the colours show: a zero component is a white square, +1 pure red, -1 pure blue; the ellipse
// colours, written 0..255, are scaled to PostScript's 0..1 (a colour of 0, 128, 127 is a dark cyan).
TEST(Pictures, RenderedColoursMatchTheValues) {
  const std::filesystem::path map = source_path("tests/golden/analysis/3-1.eps");
  Raster r = render(map);
  ASSERT_GT(r.w, 0) << "Ghostscript could not render " << map;
  EXPECT_EQ(r.at(0.5, 0.5), (std::array<int, 3>{255, 255, 255}));  // "0.34 0.00 1": value 0
  EXPECT_EQ(r.at(0.5, 6.5), (std::array<int, 3>{255, 0, 0}));      // "0.00 1.00 1": value +1

  TempDir dir;
  write_file(dir / "e.eps",
             "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 20 20\n/cr 0 def /cg 128 def /cb 127 def\n"
             "newpath 0 0 moveto 20 0 lineto 20 20 lineto 0 20 lineto closepath\n"
             "cr 255 div cg 255 div cb 255 div setrgbcolor fill\n");
  const std::string head = read_file(source_path("tests/golden/analysis/0-1.eps"));
  ASSERT_NE(head.find("cr 255 div cg 255 div cb 255 div setrgbcolor"), std::string::npos);
  Raster e = render(dir / "e.eps");
  ASSERT_GT(e.w, 0);
  const auto px = e.at(10, 10);
  EXPECT_EQ(px[0], 0);
  EXPECT_NEAR(px[1], 128, 1);
  EXPECT_NEAR(px[2], 127, 1);
}

}  // namespace
}  // namespace navek::test
