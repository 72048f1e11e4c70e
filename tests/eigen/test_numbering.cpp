// Cell numbering: block order and sizes, the radius rule, the cell counts, the diagnostic dumps on the
// default files of units 100, 101 and 110 (golden files), and block sizes below 1.
#include <gtest/gtest.h>

#include <vector>

#include "base/error.h"
#include "eigen/numbering.h"
#include "tests/eigen/hand_state.h"
#include "tests/support/golden.h"
#include "tests/support/run_navek.h"

namespace navek {
namespace {

FArray<std::int32_t, 3> grid(int nx, int ny, int nz) {
  return FArray<std::int32_t, 3>(Range{0, nx}, Range{0, ny}, Range{0, nz});
}

TEST(Numbering, SingleCellsInVisitingOrder) {
  FArray<std::int32_t, 3> m = grid(1, 1, 1), num = grid(1, 1, 1);
  m.fill(1);
  m(0, 1, 0) = 0;
  EXPECT_EQ(number(m, num, {}), 7);
  // i slowest, k fastest; the empty cell takes no number.
  EXPECT_EQ(num(0, 0, 0), 1);
  EXPECT_EQ(num(0, 0, 1), 2);
  EXPECT_EQ(num(0, 1, 0), 0);
  EXPECT_EQ(num(0, 1, 1), 3);
  EXPECT_EQ(num(1, 0, 0), 4);
  EXPECT_EQ(num(1, 1, 1), 7);
}

TEST(Numbering, BlocksAndEmptyBlocks) {
  // NX = 4 with blocks of 2 along x: cells 0-1, 2-3 and 4; the middle block is empty.
  FArray<std::int32_t, 3> m = grid(4, 0, 0), num = grid(4, 0, 0);
  m(0, 0, 0) = m(1, 0, 0) = m(4, 0, 0) = 1;
  EXPECT_EQ(number(m, num, {2, 1, 1}), 2);
  EXPECT_EQ(num(0, 0, 0), 1);
  EXPECT_EQ(num(1, 0, 0), 1);
  EXPECT_EQ(num(2, 0, 0), 0);
  EXPECT_EQ(num(4, 0, 0), 2);
}

TEST(Numbering, RadiusRule) {
  test::TempDir dir;
  test::ScopedCwd cwd(dir.path());
  io::Units units;
  // 5 x 5 cells, blocks of 2 x 2; R = 0 leaves only the centre cell (2, 2) on the circle.
  FArray<std::int32_t, 3> m = grid(4, 4, 0), num = grid(4, 4, 0);
  m.fill(1);
  const std::int32_t nmag = number_r(units, m, num, 0.0, 5, 5, {2, 2, 1});
  // Nine blocks, the centre cell's block (2..3, 2..3) still shares its other cells: 9 + 1 positions.
  EXPECT_EQ(nmag, 10);
  // The centre cell is visited first in its block: it takes the lower number, the block the next.
  EXPECT_EQ(num(2, 2, 0) + 1, num(2, 3, 0));
  EXPECT_EQ(num(3, 2, 0), num(2, 3, 0));
  units.close_all();
}

TEST(Numbering, BlockSizeBelowOneIsAnError) {
  FArray<std::int32_t, 3> m = grid(2, 2, 0), num = grid(2, 2, 0);
  m.fill(1);
  for (const BlockSizes& b : {BlockSizes{0, 1, 1}, BlockSizes{1, -2, 1}, BlockSizes{1, 1, 0}}) {
    try {
      number(m, num, b);
      ADD_FAILURE() << "no error";
    } catch (const RunError& e) {
      EXPECT_STREQ(e.what(), "the numbering block sizes must be at least 1");
    }
  }
}

TEST(Numbering, CountsAndTheirPictureInFullBlocks) {
  test::TempDir dir;
  test::ScopedCwd cwd(dir.path());
  {
    io::Units units;
    FArray<std::int32_t, 3> m = grid(3, 1, 0), num = grid(3, 1, 0);
    m.fill(1);
    const std::int32_t nmag = number(m, num, {2, 2, 1});
    FArray<std::int32_t, 1> degr(Range{1, nmag});
    deg(units, degr, m, num, nmag);
    EXPECT_EQ(nmag, 2);
    EXPECT_EQ(degr(1), 4);
    EXPECT_EQ(degr(2), 4);
    units.close_all();
  }
  EXPECT_EQ(test::read_file("fort.110"), " 4 4 4 4\n 4 4 4 4\n");
}

// The dumps of the radius rule on a two-layer sample with a hole: the numbers of layer 0 (unit 100), the
// positions found only in layer 1 (unit 101), and the cell counts of layer 0 (unit 110).
TEST(Numbering, DumpsOfTheRadiusRule) {
  test::TempDir dir;
  test::ScopedCwd cwd(dir.path());
  {
    io::Units units;
    FArray<std::int32_t, 3> m = grid(5, 3, 1), num = grid(5, 3, 1);
    m.fill(1);
    m(0, 0, 0) = m(0, 0, 1) = 0;
    m(5, 3, 0) = 0;  // a cell present only in layer 1
    const std::int32_t nmag = number_r(units, m, num, 6.0, 5, 5, {2, 2, 2});
    FArray<std::int32_t, 1> degr(Range{1, nmag});
    deg(units, degr, m, num, nmag);
    units.close_all();
  }
  for (const char* f : {"fort.100", "fort.101", "fort.110"}) {
    SCOPED_TRACE(f);
    test::expect_golden(test::read_file(f), std::string("eigen/radius.") + f);
  }
}

// Gradient refinement on a film of 10 x 9 cells with a wall between columns 4 and 5 (magnetization +y on
// the left, -y on the right) and a hole at (7, 4): the wall cells are steeper than the threshold and get
// positions of their own, except (5, 4), which lies within R3 of a cell at the edge of the hole.
TEST(Numbering, GradientRefinement) {
  test::TempDir dir;
  test::ScopedCwd cwd(dir.path());
  FArray<std::int32_t, 3> m = grid(9, 8, 0), num = grid(9, 8, 0);
  m.fill(1);
  m(7, 4, 0) = 0;
  FArray<double, 4> mag(Range{0, 9}, Range{0, 8}, Range{0, 0}, Range{1, 3});
  for (int i = 0; i <= 9; ++i)
    for (int j = 0; j <= 8; ++j) mag(i, j, 0, 2) = i <= 4 ? 800.0 : -800.0;
  std::int32_t nmag = 0;
  {
    io::Units units;
    nmag = number_r2(units, m, mag, num, 0.5, 10.0, 5.0, 5, 5, {2, 2, 1});
    units.close_all();
  }
  EXPECT_EQ(test::read_file("masque1.txt"),
            "     90     9     8     0\nz=0\n0000000000\n0000110000\n0000110000\n0000110000\n0000100000\n"
            "0000110000\n0000110000\n0000110000\n0000000000\n");
  // 13 cells of their own; 23 of the 25 blocks keep a shared position (two are all refined).
  EXPECT_EQ(nmag, 36);
  EXPECT_EQ(num(4, 1, 0), num(4, 0, 0) + 1);
  EXPECT_EQ(num(5, 0, 0), num(4, 0, 0));
  EXPECT_EQ(num(5, 1, 0), num(4, 0, 0) + 2);
  EXPECT_EQ(num(5, 4, 0), num(4, 4, 0) + 2);  // (4, 4) and (4, 5) own, then the block at (5, 4)
}

// A uniform magnetization has no steep cell, nor has a sample without interior cells: the refinement
// picture is empty and the numbering is the block numbering.
TEST(Numbering, GradientRefinementWithoutSteepCells) {
  struct Case {
    int nx, ny;
  } cases[] = {{5, 4}, {5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ny);
    test::TempDir dir;
    test::ScopedCwd cwd(dir.path());
    FArray<std::int32_t, 3> m = grid(c.nx, c.ny, 1), num = grid(c.nx, c.ny, 1), blocks = grid(c.nx, c.ny, 1);
    m.fill(1);
    FArray<double, 4> mag(Range{0, c.nx}, Range{0, c.ny}, Range{0, 1}, Range{1, 3});
    for (int i = 0; i <= c.nx; ++i)
      for (int j = 0; j <= c.ny; ++j)
        for (int k = 0; k <= 1; ++k) mag(i, j, k, 1) = c.ny == 0 ? (i % 2 ? 800.0 : -800.0) : 800.0;
    io::Units units;
    const std::int32_t nmag = number_r2(units, m, mag, num, 0.0, 10.0, 0.0, 5, 5, {2, 2, 2});
    units.close_all();
    EXPECT_EQ(nmag, number(m, blocks, {2, 2, 2}));
    for (std::size_t e = 0; e < num.size(); ++e) EXPECT_EQ(num.data()[e], blocks.data()[e]);
    const std::vector<std::string> lines = test::split_lines(test::read_file("masque1.txt"));
    ASSERT_EQ(lines.size(), 1u + 2 * (c.ny + 2));
    for (std::size_t l = 1; l < lines.size(); ++l) {
      if (lines[l].rfind("z=", 0) != 0) {
        EXPECT_EQ(lines[l], std::string(c.nx + 1, '0'));
      }
    }
  }
}

}  // namespace
}  // namespace navek
