// Bodies marked into the cell mask: counts for spheres, rings, cylinders and boxes, their surface
// rules, overlap, clipping at the grid's faces and bodies one cell wide.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "base/error.h"
#include "sample/shapes.h"

namespace navek {
namespace {

using Mask = FArray<std::int32_t, 3>;

Mask grid(long nx, long ny, long nz) {
  return Mask(Range{0, nx}, Range{0, ny}, Range{0, nz});
}

long cells_holding(const Mask& m, std::int32_t v) {
  long n = 0;
  for (std::int32_t c : m) n += c == v;
  return n;
}

struct ShapeCase {
  const char* name;
  long nx, ny, nz;
  std::function<std::int32_t(Mask&)> mark;
  std::int32_t count;
  bool warns;  // cells of the body fall outside the grid
};

class ShapeCounts : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ShapeCounts, CountWarningAndMarkedCells) {
  const ShapeCase& c = GetParam();
  Mask m = grid(c.nx, c.ny, c.nz);
  testing::internal::CaptureStderr();
  const std::int32_t count = c.mark(m);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count, c.count);
  EXPECT_EQ(cells_holding(m, 3), c.count);  // every case marks material 3 on an empty mask
  EXPECT_EQ(err.find("NAVEK warning") != std::string::npos, c.warns) << err;
}

const ShapeCase kShapeCases[] = {
    // Ellipsoids: u <= 1.01.
    {"SphereOfThreeCells", 2, 2, 2, [](Mask& m) { return calcsphere(m, 1, 1, 1, 1, 1, 1, 3); }, 7, false},
    {"SphereOfTwoCellsHoldsNone", 1, 1, 1, [](Mask& m) { return calcsphere(m, .5, .5, .5, .5, .5, .5, 3); },
     0, false},
    {"SphereOfTenCells", 9, 9, 9, [](Mask& m) { return calcsphere(m, 4.5, 4.5, 4.5, 4.5, 4.5, 4.5, 3); }, 360,
     false},
    {"SphereOneCellWide", 2, 2, 2, [](Mask& m) { return calcsphere(m, 0, 0, 0, 1, 1, 1, 3); }, 1, false},
    {"RodOneCellThick", 4, 2, 2, [](Mask& m) { return calcsphere(m, 2, 0, 0, 2, 1, 1, 3); }, 5, false},
    {"HalfSphereCutAtAFace", 4, 4, 2, [](Mask& m) { return calcsphere(m, 2, 2, 2, 2, 2, 0, 3); }, 23, true},
    {"SphereWhollyOutside", 3, 3, 3, [](Mask& m) { return calcsphere(m, 1, 1, 1, 10, 10, 10, 3); }, 0, true},
    {"SphereOnAnEmptyGrid", -1, 3, 3, [](Mask& m) { return calcsphere(m, 1, 1, 1, 1, 1, 1, 3); }, 0, true},
    // Cylinders and rings: u <= 1 and, for a ring, v >= 1.
    {"DiskOfThreeCells", 2, 2, 0, [](Mask& m) { return calcdisk(m, 1, 1, 0, 0, 0, 1, 1, 0, 3); }, 5, false},
    {"DiskOfFourCells", 3, 3, 0, [](Mask& m) { return calcdisk(m, 1.5, 1.5, 0, 0, 0, 1.5, 1.5, 0, 3); }, 4,
     false},
    {"DiskOfFiveCellsOnTwoLayers", 4, 4, 1, [](Mask& m) { return calcdisk(m, 2, 2, 0, 0, 1, 2, 2, 0, 3); },
     26, false},
    {"RingRimsBothBelong", 4, 4, 0, [](Mask& m) { return calcdisk(m, 2, 2, 1, 1, 0, 2, 2, 0, 3); }, 12,
     false},
    {"RingOfTenAndFour", 9, 9, 0, [](Mask& m) { return calcdisk(m, 4.5, 4.5, 1.5, 1.5, 0, 4.5, 4.5, 0, 3); },
     56, false},
    {"RingWithoutPositiveInnerAxesIsFull", 4, 4, 0,
     [](Mask& m) { return calcdisk(m, 2, 2, 1, 0, 0, 2, 2, 0, 3); }, 13, false},
    {"EllipticCylinder", 4, 2, 2, [](Mask& m) { return calcdisk(m, 2, 1, 0, 0, 2, 2, 1, 0, 3); }, 21, false},
    {"CylinderOneCellWide", 2, 4, 0, [](Mask& m) { return calcdisk(m, 0, 2, 0, 0, 0, 1, 2, 0, 3); }, 5,
     false},
    {"CylinderOneCellWideOffIndex", 2, 4, 0, [](Mask& m) { return calcdisk(m, 0, 2, 0, 0, 0, 0.5, 2, 0, 3); },
     0, false},
    {"CylinderOfNegativeHeight", 4, 4, 2, [](Mask& m) { return calcdisk(m, 2, 2, 0, 0, -1, 2, 2, 0, 3); }, 0,
     false},
    {"CylinderLayersAboveTheGrid", 4, 4, 1, [](Mask& m) { return calcdisk(m, 2, 2, 0, 0, 2, 2, 2, 1, 3); },
     13, true},
    {"CylinderWhollyBesideTheGrid", 3, 3, 0, [](Mask& m) { return calcdisk(m, 1, 1, 0, 0, 0, -5, 1, 0, 3); },
     0, true},
    {"LayerTestToleratesRounding", 2, 2, 2,
     [](Mask& m) { return calcdisk(m, 1, 1, 0, 0, 0.3 / 0.1 - 1, 1, 1, 0, 3); }, 15, false},
    // Boxes.
    {"Box", 4, 4, 4, [](Mask& m) { return calcslab2(m, 1, 2, 0, 3, 2, 2, 3); }, 8, false},
    {"BoxOfOneCell", 4, 4, 4, [](Mask& m) { return calcslab2(m, 0, 0, 0, 0, 0, 0, 3); }, 1, false},
    {"BoxWithAnEmptyRange", 4, 4, 4, [](Mask& m) { return calcslab2(m, 0, 4, 3, 2, 0, 4, 3); }, 0, false},
    {"BoxClippedToTheGrid", 4, 4, 0, [](Mask& m) { return calcslab2(m, -2, 1, 3, 9, 0, 0, 3); }, 4, true},
    {"BoxWhollyOutside", 4, 4, 0, [](Mask& m) { return calcslab2(m, 7, 9, 0, 1, 0, 0, 3); }, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Bodies, ShapeCounts, ::testing::ValuesIn(kShapeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Shapes, SurfaceOfTheEllipsoidIsAtOnePercentOver) {
  Mask m = grid(20, 20, 20);
  calcsphere(m, 10, 10, 10, 10, 10, 10, 1);
  EXPECT_EQ(m(20, 11, 10), 1);  // u = 1 + 0.01 exactly
  EXPECT_EQ(m(20, 11, 11), 0);  // u = 1.02
  EXPECT_EQ(m(10, 10, 0), 1);
}

TEST(Shapes, LaterBodiesOverwriteAndCountSharedCells) {
  Mask m = grid(4, 0, 0);
  EXPECT_EQ(calcslab2(m, 0, 2, 0, 0, 0, 0, 1), 3);
  EXPECT_EQ(calcslab2(m, 2, 4, 0, 0, 0, 0, 1), 3);  // the shared cell held the same material
  EXPECT_EQ(calcslab2(m, 1, 1, 0, 0, 0, 0, 2), 1);
  EXPECT_EQ(cells_holding(m, 1), 4);
  EXPECT_EQ(calcslab2(m, 0, 1, 0, 0, 0, 0, 0), 2);  // material 0 empties and still counts
  EXPECT_EQ(m(0, 0, 0), 0);
  EXPECT_EQ(m(1, 0, 0), 0);
  EXPECT_EQ(m(2, 0, 0), 1);
}

TEST(Shapes, ClippedBoxKeepsTheCellsInsideAndTouchesNothingElse) {
  Mask m = grid(2, 2, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(calcslab2(m, 1, 5, -3, 0, -1, 4, 7), 2);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("reaches outside the grid"), std::string::npos);
  EXPECT_EQ(m(1, 0, 0), 7);
  EXPECT_EQ(m(2, 0, 0), 7);
  EXPECT_EQ(cells_holding(m, 7), 2);
}

// A size that is not a number, or a centre at infinity, would mark no cell and leave the mask as it was
// without a word; an infinite height is a body through every layer.
TEST(Shapes, BodiesWithoutAFiniteSizeOrPositionAreRefused) {
  const double nan = std::nan(""), inf = HUGE_VAL;
  Mask m = grid(4, 4, 2);
  EXPECT_THROW(calcsphere(m, nan, 1, 1, 2, 2, 1, 1), RunError);
  EXPECT_THROW(calcsphere(m, 1, 1, 1, inf, 2, 1, 1), RunError);
  EXPECT_THROW(calcdisk(m, 1, 1, 0, 0, nan, 2, 2, 0, 1), RunError);
  EXPECT_THROW(calcdisk(m, inf, 1, 0, 0, 1, inf, 2, 0, 1), RunError);
  EXPECT_THROW(calcdisk(m, 1, 1, 0, 0, 1, 2, 2, -inf, 1), RunError);
  EXPECT_EQ(cells_holding(m, 1), 0);
  testing::internal::CaptureStderr();  // the warning that the cylinder leaves the grid upwards
  EXPECT_EQ(calcdisk(m, 1, 1, 0, 0, inf, 2, 2, 0, 1), 15);  // 5 cells in each of the 3 layers
  testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace navek
