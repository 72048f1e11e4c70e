// VRML scenes of vector fields: both layouts against hand-checked golden scenes, a structural check of
// scenes over a table of grids and block steps (balanced braces, the node names, one arrow per magnetic
// block), the arrow and viewpoint records, the block reduction, the colour table, and the cases where
// a literal scene would hold NaN or asterisks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "dynamics/vrml.h"
#include "io/units.h"
#include "tests/support/fields.h"
#include "tests/support/run_navek.h"

namespace navek {
namespace {

using test::read_file;
using test::source_path;
using test::split_lines;
using test::TempDir;

using test::captured_stderr;
using test::Field;
using test::Mask;
using test::set_cell;

// One arrow record read back from its columns.
struct Arrow {
  double x, y, z, dx, dy, dz;
  int r, g, b;
};

Arrow parse_arrow(const std::string& line, int layout) {
  const int w = layout == 1 ? 9 : 8;
  auto num = [&](std::size_t at, int width) {
    return std::stod(line.substr(at, static_cast<std::size_t>(width)));
  };
  Arrow a{};
  a.x = num(18, 8);
  a.y = num(26, 8);
  a.z = num(34, 8);
  const std::size_t d = 42 + 12;
  a.dx = num(d, w);
  a.dy = num(d + w, w);
  a.dz = num(d + 2 * w, w);
  const std::size_t c = d + 3 * static_cast<std::size_t>(w) + 7;
  a.r = std::stoi(line.substr(c, 3));
  a.g = std::stoi(line.substr(c + 3, 3));
  a.b = std::stoi(line.substr(c + 6, 3));
  return a;
}

// What a scene must be for a VRML browser: the header line, balanced braces and brackets that never
// close more than is open, the nodes of the arrow prototype, the viewpoint, and arrows that are
// complete records without NaN, infinities or asterisks. Returns the arrows.
std::vector<Arrow> check_scene(const std::string& text, int layout) {
  std::vector<Arrow> arrows;
  const std::vector<std::string> lines = split_lines(text);
  EXPECT_GE(lines.size(), 93u);
  if (lines.size() < 93) return arrows;
  EXPECT_EQ(lines[0], "#VRML V2.0 utf8");
  int braces = 0, brackets = 0;
  for (const std::string& l : lines)
    for (char ch : l) {
      braces += ch == '{' ? 1 : ch == '}' ? -1 : 0;
      brackets += ch == '[' ? 1 : ch == ']' ? -1 : 0;
      EXPECT_GE(braces, 0);
      EXPECT_GE(brackets, 0);
    }
  EXPECT_EQ(braces, 0);
  EXPECT_EQ(brackets, 0);
  const std::string nodes[] = {"PROTO Vector [",       "DEF BasePoint Transform {", "DEF Stem Transform {",
                               "DEF Head Transform {", "DEF Build Script {",        "Background {",
                               "DEF norm Viewpoint {", "geometry Cylinder {",       "geometry Cone"};
  for (const std::string& n : nodes)
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(n) != l.npos; }),
        1)
        << n;
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind(" ROUTE ", 0) == 0; }),
            4);
  EXPECT_EQ(lines[90], " DEF norm Viewpoint {");
  std::size_t at = 91;
  if (layout == 1 || layout == 2) {
    EXPECT_EQ(lines[at].substr(0, 8), "position");
    EXPECT_EQ(lines[at].size(), 53u);
    ++at;
  }
  EXPECT_EQ(lines[at].substr(0, 12), "fieldOfView ");
  EXPECT_EQ(lines[at].size(), 22u);
  EXPECT_EQ(lines[at + 1], " }");
  for (std::size_t i = at + 2; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    EXPECT_EQ(l.size(), layout == 1 ? 99u : 96u) << l;
    EXPECT_EQ(l.rfind("Vector { Position ", 0), 0u) << l;
    EXPECT_EQ(l.substr(l.size() - 2), " }") << l;
    arrows.push_back(parse_arrow(l, layout));
  }
  // The header's script holds products; the records after it hold numbers only.
  for (std::size_t i = 91; i < lines.size(); ++i)
    for (const char* bad : {"NaN", "nan", "Inf", "inf", "*"})
      EXPECT_EQ(lines[i].find(bad), std::string::npos) << lines[i];
  return arrows;
}

// Components are rounded to 5 (first layout) or 4 (second layout) decimals.
double layout_tolerance(int layout) {
  return layout == 1 ? 2e-5 : 2e-4;
}

std::string scene_of(const Field& f, const Mask& m, int layout, int v1, int v2, int v3) {
  TempDir dir;
  io::Units units;
  print_red_m(units, f, m, layout, v1, v2, v3, (dir / "s.wrl").string());
  return read_file(dir / "s.wrl");
}

// The scene that writevrml writes of a field whose arrows are divided by ms(mask value).
std::string direct_scene_of(const Field& f, const FArray<double, 1>& ms, const Mask& m, int layout) {
  TempDir dir;
  io::Units units;
  writevrml(units, f, ms, m, layout, (dir / "s.wrl").string());
  return read_file(dir / "s.wrl");
}

// ------------------------------------------------------------------ golden scenes

TEST(VrmlScene, FirstLayoutMatchesGolden) {
  Field f = test::vector_field(1, 0, 2);
  Mask m = test::cell_mask(1, 0, 2);
  f.fill(5.0);  // empty cells draw nothing
  set_cell(f, m, 0, 0, 0, 1, 800.0, 0.0, 0.0);
  set_cell(f, m, 0, 0, 2, 2, 0.0, 0.0, -3.0);
  set_cell(f, m, 1, 0, 0, 3, 3.0, 4.0, 0.0);
  set_cell(f, m, 1, 0, 1, 1, 2.0, 2.0, 2.0);
  m(0, 0, 1) = 0;
  m(1, 0, 2) = 0;
  const std::string scene = scene_of(f, m, 1, 1, 1, 1);
  EXPECT_EQ(scene, read_file(source_path("tests/golden/analysis/scene_layout1.wrl")));
  EXPECT_EQ(check_scene(scene, 1).size(), 4u);
}

TEST(VrmlScene, SecondLayoutWithBlocksMatchesGolden) {
  // Grid 4 x 2 x 2 in blocks of 2 x 1 x 1: two blocks along x, reduced grid 0..2 (x = 2 stays empty).
  Field f = test::vector_field(3, 1, 1);
  Mask m = test::cell_mask(3, 1, 1);
  set_cell(f, m, 0, 0, 0, 1, 1.0, 0.0, 0.0);
  set_cell(f, m, 1, 0, 0, 2, 0.0, 1.0, 0.0);
  set_cell(f, m, 1, 0, 1, 1, 0.0, 0.0, 5.0);
  set_cell(f, m, 0, 1, 1, 1, -2.0, 0.0, 0.0);
  set_cell(f, m, 2, 0, 0, 1, 0.0, -7.0, 0.0);
  set_cell(f, m, 3, 0, 0, 1, 0.0, -1.0, 0.0);
  const std::string scene = scene_of(f, m, 2, 2, 1, 1);
  EXPECT_EQ(scene, read_file(source_path("tests/golden/analysis/scene_layout2.wrl")));
  EXPECT_EQ(check_scene(scene, 2).size(), 4u);
}

// ------------------------------------------------------------------ structure over many grids

// Number of blocks that hold a magnetic cell, counted directly from the mask.
long magnetic_blocks(const Mask& m, int v1, int v2, int v3) {
  std::set<std::tuple<long, long, long>> blocks;
  for (long i = 0; i <= m.ubound(0); ++i)
    for (long j = 0; j <= m.ubound(1); ++j)
      for (long k = 0; k <= m.ubound(2); ++k)
        if (m(i, j, k) != 0) blocks.insert({i / v1, j / v2, k / v3});
  return static_cast<long>(blocks.size());
}

TEST(VrmlScene, ScenesAreWellFormedWithOneUnitArrowPerMagneticBlock) {
  struct Case {
    long nx, ny, nz;
    int v1, v2, v3, layout;
  };
  const Case cases[] = {{0, 0, 0, 1, 1, 1, 1}, {4, 3, 0, 1, 1, 1, 1}, {9, 9, 0, 2, 2, 1, 1},
                        {6, 5, 3, 3, 2, 2, 1}, {4, 3, 2, 1, 1, 1, 2}, {7, 2, 3, 2, 3, 2, 2},
                        {5, 0, 4, 4, 1, 3, 2}, {2, 2, 2, 5, 5, 5, 1}};
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> material(0, 3);
  std::uniform_real_distribution<double> positive(0.1, 900.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nx << "x" << c.ny << "x" << c.nz << " steps " << c.v1 << c.v2 << c.v3
                                    << " layout " << c.layout);
    Field f = test::vector_field(c.nx, c.ny, c.nz);
    Mask m = test::cell_mask(c.nx, c.ny, c.nz);
    for (std::int32_t& v : m) v = material(rng);
    for (double& v : f) v = positive(rng);  // block sums never vanish
    const std::vector<Arrow> arrows = check_scene(scene_of(f, m, c.layout, c.v1, c.v2, c.v3), c.layout);
    EXPECT_EQ(static_cast<long>(arrows.size()), magnetic_blocks(m, c.v1, c.v2, c.v3));
    for (const Arrow& a : arrows) {
      EXPECT_NEAR(std::sqrt(a.dx * a.dx + a.dy * a.dy + a.dz * a.dz), 1.0, layout_tolerance(c.layout));
      EXPECT_EQ(a.r + a.g + a.b, 0);  // black
    }
  }
}

// ------------------------------------------------------------------ records

TEST(VrmlScene, ArrowAndViewpointRecordsOfATenByTenGrid) {
  Field f = test::vector_field(9, 9, 0);
  Mask m = test::cell_mask(9, 9, 0);
  FArray<double, 1> ms(Range{1, 1});
  ms(1) = 800.0;
  const double h = 800.0 / std::sqrt(2.0);
  set_cell(f, m, 3, 4, 0, 1, h, h, 0.0);
  const std::vector<std::string> lines = split_lines(direct_scene_of(f, ms, m, 1));
  ASSERT_EQ(lines.size(), 95u);
  EXPECT_EQ(lines[91], "position           4.50           4.50          27.00");
  EXPECT_EQ(lines[92], "fieldOfView  0.5563771");
  EXPECT_EQ(lines[93], " }");
  EXPECT_EQ(
      lines[94],
      "Vector { Position     3.00    4.00    0.00  Direction   0.70711  0.70711  0.00000 Color   0  0  0 }");
  EXPECT_EQ(lines[94].size(), 99u);
}

TEST(VrmlScene, ReducedGridKeepsAnEmptyLayerWhenTheLastBlockIsShort) {
  // NX = 9 in steps of 2: five blocks (0-1, ..., 8-9), NXR = 5, no arrow at x = 5.
  // NX = 8 in steps of 2: five blocks (the last one cell wide), NXR = 4.
  struct Case {
    long nx;
    const char* position;
  };
  for (const Case& c : {Case{9, "position           2.50           0.00          15.00"},
                        Case{8, "position           2.00           0.00          12.00"}}) {
    SCOPED_TRACE(c.nx);
    Field f = test::vector_field(c.nx, 0, 0);
    Mask m = test::cell_mask(c.nx, 0, 0);
    for (long i = 0; i <= c.nx; ++i) set_cell(f, m, i, 0, 0, 1, 0.0, 1.0, 0.0);
    const std::string scene = scene_of(f, m, 1, 2, 1, 1);
    EXPECT_EQ(split_lines(scene)[91], c.position);
    const std::vector<Arrow> arrows = check_scene(scene, 1);
    ASSERT_EQ(arrows.size(), 5u);
    for (std::size_t b = 0; b < 5; ++b) EXPECT_EQ(arrows[b].x, static_cast<double>(b));
  }
}

TEST(VrmlScene, SecondLayoutPutsTheLayersSideBySide) {
  // NY = 4, NZ = 1: layer 0 at y = 10..14, layer 1 at y = 14..18 (z = 1); the viewpoint's y is 4.00.
  Field f = test::vector_field(0, 4, 1);
  Mask m = test::cell_mask(0, 4, 1);
  for (long j = 0; j <= 4; ++j)
    for (long k = 0; k <= 1; ++k) set_cell(f, m, 0, j, k, 1, 0.0, 0.0, 1.0);
  const std::string scene = scene_of(f, m, 2, 1, 1, 1);
  // Y = 4 * 2 = 8, D = 8, W = 8.
  EXPECT_EQ(split_lines(scene)[91], "position           0.00           4.00          24.00");
  const std::vector<Arrow> arrows = check_scene(scene, 2);
  ASSERT_EQ(arrows.size(), 10u);
  std::size_t n = 0;
  for (long j = 0; j <= 4; ++j)
    for (long k = 0; k <= 1; ++k, ++n) {
      EXPECT_EQ(arrows[n].y, static_cast<double>(j + 4 * k) + 10.0);
      EXPECT_EQ(arrows[n].z, static_cast<double>(k));
      EXPECT_EQ(arrows[n].dz, 1.0);
    }
}

TEST(VrmlScene, BlockArrowIsTheMeanDirectionOfItsMagneticCells) {
  // Uniform field: every block shows the field's direction, whatever the steps.
  for (const auto& [v1, v2, v3] : {std::tuple{1, 1, 1}, std::tuple{2, 3, 1}, std::tuple{3, 2, 2}}) {
    SCOPED_TRACE(testing::Message() << v1 << v2 << v3);
    Field f = test::vector_field(4, 3, 2);
    Mask m = test::cell_mask(4, 3, 2);
    for (long i = 0; i <= 4; ++i)
      for (long j = 0; j <= 3; ++j)
        for (long k = 0; k <= 2; ++k)
          if ((i + j + k) % 3 != 0) set_cell(f, m, i, j, k, 1 + (i % 2), 200.0, -400.0, 400.0);
    for (const Arrow& a : check_scene(scene_of(f, m, 1, v1, v2, v3), 1)) {
      EXPECT_NEAR(a.dx, 1.0 / 3.0, 5e-6);
      EXPECT_NEAR(a.dy, -2.0 / 3.0, 5e-6);
      EXPECT_NEAR(a.dz, 2.0 / 3.0, 5e-6);
    }
  }
  // Two cells of one block: the mean of (1, 0, 0) and (0, 3, 0) points along (1, 3, 0); empty cells of
  // the block do not count, whatever they hold.
  Field f = test::vector_field(2, 0, 0);
  Mask m = test::cell_mask(2, 0, 0);
  set_cell(f, m, 0, 0, 0, 1, 1.0, 0.0, 0.0);
  set_cell(f, m, 1, 0, 0, 1, 0.0, 3.0, 0.0);
  set_cell(f, m, 2, 0, 0, 0, 0.0, 0.0, 99.0);
  const std::vector<Arrow> arrows = check_scene(scene_of(f, m, 1, 3, 1, 1), 1);
  ASSERT_EQ(arrows.size(), 1u);
  EXPECT_NEAR(arrows[0].dx, 1.0 / std::sqrt(10.0), 5e-6);
  EXPECT_NEAR(arrows[0].dy, 3.0 / std::sqrt(10.0), 5e-6);
  EXPECT_EQ(arrows[0].dz, 0.0);
}

TEST(VrmlScene, ColourOfAnArrowIsItsMaskValue) {
  Field f = test::vector_field(8, 0, 0);
  Mask m = test::cell_mask(8, 0, 0);
  FArray<double, 1> ms(Range{1, 9});
  ms.fill(2.0);
  for (long i = 0; i <= 8; ++i) set_cell(f, m, i, 0, 0, static_cast<int>(i) + 1, 2.0, 0.0, 0.0);
  const std::vector<Arrow> arrows = check_scene(direct_scene_of(f, ms, m, 1), 1);
  ASSERT_EQ(arrows.size(), 9u);
  const int want[9][3] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 1, 1}, {1, 0, 0},
                          {1, 0, 1}, {1, 1, 0}, {0, 0, 0}, {0, 0, 0}};  // 8 and 9 take row 1
  for (std::size_t i = 0; i < 9; ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(arrows[i].r, want[i][0]);
    EXPECT_EQ(arrows[i].g, want[i][1]);
    EXPECT_EQ(arrows[i].b, want[i][2]);
    EXPECT_EQ(arrows[i].dx, 1.0);  // divided by the material's MS
  }
}

// ------------------------------------------------------------------ cases without a literal answer

TEST(VrmlScene, BlocksWithoutADirectionGetNoArrow) {
  // Block 0 holds two opposite cells; block 1 a cell of zero field; block 2 a NaN; block 3 is sound.
  Field f = test::vector_field(7, 0, 0);
  Mask m = test::cell_mask(7, 0, 0);
  set_cell(f, m, 0, 0, 0, 1, 800.0, 0.0, 0.0);
  set_cell(f, m, 1, 0, 0, 1, -800.0, 0.0, 0.0);
  set_cell(f, m, 2, 0, 0, 1, 0.0, 0.0, 0.0);
  set_cell(f, m, 4, 0, 0, 1, std::nan(""), 0.0, 0.0);
  set_cell(f, m, 6, 0, 0, 1, 0.0, 1e-300, 0.0);  // squares underflow; the direction is still defined
  std::string scene;
  const std::string err = captured_stderr([&] { scene = scene_of(f, m, 1, 2, 1, 1); });
  const std::vector<Arrow> arrows = check_scene(scene, 1);
  ASSERT_EQ(arrows.size(), 1u);
  EXPECT_EQ(arrows[0].x, 3.0);
  EXPECT_EQ(arrows[0].dy, 1.0);
  EXPECT_NE(err.find("no arrow for 3 blocks"), std::string::npos) << err;
}

TEST(VrmlScene, SingleCellSceneHasAFiniteFieldOfView) {
  Field f = test::vector_field(0, 0, 0);
  Mask m = test::cell_mask(0, 0, 0);
  set_cell(f, m, 0, 0, 0, 1, 0.0, 0.0, 2.0);
  for (int layout : {1, 2}) {
    SCOPED_TRACE(layout);
    const std::string scene = scene_of(f, m, layout, 1, 1, 1);
    const std::vector<std::string> lines = split_lines(scene);
    EXPECT_EQ(lines[91], "position           0.00           0.00           0.00");
    EXPECT_EQ(lines[92], "fieldOfView  0.5563771");  // as any grid with W = D
    EXPECT_EQ(check_scene(scene, layout).size(), 1u);
  }
}

TEST(VrmlScene, OtherLayoutsGiveTheHeaderAndNoArrows) {
  Field f = test::vector_field(2, 2, 0);
  Mask m = test::cell_mask(2, 2, 0);
  set_cell(f, m, 1, 1, 0, 1, 1.0, 0.0, 0.0);
  for (int layout : {0, 3, -1}) {
    SCOPED_TRACE(layout);
    std::string scene;
    const std::string err = captured_stderr([&] { scene = scene_of(f, m, layout, 1, 1, 1); });
    const std::vector<std::string> lines = split_lines(scene);
    ASSERT_EQ(lines.size(), 93u);
    EXPECT_EQ(lines[91], "fieldOfView  0.7853982");
    EXPECT_EQ(lines[92], " }");
    EXPECT_TRUE(check_scene(scene, layout).empty());
    EXPECT_NE(err.find("neither 1 nor 2"), std::string::npos) << err;
  }
}

TEST(VrmlScene, ArrowsThatCannotBeWrittenAreLeftOut) {
  Field f = test::vector_field(3, 0, 0);
  Mask m = test::cell_mask(3, 0, 0);
  FArray<double, 1> ms(Range{1, 2});
  ms(1) = 1.0;
  ms(2) = 0.0;  // a material without magnetization
  set_cell(f, m, 0, 0, 0, 1, 1.0, 0.0, 0.0);
  set_cell(f, m, 1, 0, 0, 2, 1.0, 0.0, 0.0);     // divided by zero
  set_cell(f, m, 2, 0, 0, 1, -150.0, 0.0, 0.0);  // too long for its field
  set_cell(f, m, 3, 0, 0, 1, 0.0, 0.5, 0.0);
  std::string scene;
  const std::string err = captured_stderr([&] { scene = direct_scene_of(f, ms, m, 1); });
  const std::vector<Arrow> arrows = check_scene(scene, 1);
  ASSERT_EQ(arrows.size(), 2u);
  EXPECT_EQ(arrows[0].x, 0.0);
  EXPECT_EQ(arrows[1].x, 3.0);
  EXPECT_NE(err.find("leaves out 2 arrows"), std::string::npos) << err;
}

TEST(VrmlScene, MaskValueWithoutADivisorFailsBeforeTheFileIsTouched) {
  TempDir dir;
  io::Units units;
  Field f = test::vector_field(1, 0, 0);
  Mask m = test::cell_mask(1, 0, 0);
  FArray<double, 1> ms(Range{1, 2});
  ms.fill(1.0);
  test::write_file(dir / "s.wrl", "kept");
  for (int bad : {3, -1}) {
    m(1, 0, 0) = bad;
    EXPECT_THROW(writevrml(units, f, ms, m, 1, (dir / "s.wrl").string()), RunError);
  }
  EXPECT_EQ(read_file(dir / "s.wrl"), "kept");
  EXPECT_THROW(scene_of(f, m, 1, 0, 1, 1), RunError);  // block steps below 1
}

}  // namespace
}  // namespace navek
