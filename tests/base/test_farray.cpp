// FArray: Fortran bounds, first index fastest, zero fill, bounds checks in test builds.
#include <gtest/gtest.h>

#include <stdexcept>

#include "base/farray.h"

namespace navek {
namespace {

// Bounds are inclusive, giving extents 3, 3 and 2, so 18 elements. The offset is (i+1) + 3*j +
// 9*(k-1), so (0,0,1) lands at 1, (-1,1,1) at 3 and (-1,0,2) at 9.
TEST(FArray, LayoutIsFirstIndexFastestWithLowerBounds) {
  FArray<int, 3> a(Range{-1, 1}, Range{0, 2}, Range{1, 2});
  EXPECT_EQ(a.size(), 18u);
  for (int v : a) EXPECT_EQ(v, 0);
  a(-1, 0, 1) = 5;
  a(0, 0, 1) = 6;
  a(-1, 1, 1) = 7;
  a(-1, 0, 2) = 8;
  EXPECT_EQ(a.data()[0], 5);
  EXPECT_EQ(a.data()[1], 6);
  EXPECT_EQ(a.data()[3], 7);
  EXPECT_EQ(a.data()[9], 8);
  EXPECT_EQ(a.lbound(0), -1);
  EXPECT_EQ(a.ubound(2), 2);
}

// An upper bound below the lower one gives an empty but allocated array. A default-constructed
// array is not allocated until allocate is called.
TEST(FArray, EmptyDimensionsAndReallocation) {
  FArray<double, 1> e(Range{1, 0});
  EXPECT_TRUE(e.allocated());
  EXPECT_EQ(e.size(), 0u);
  FArray<double, 2> b;
  EXPECT_FALSE(b.allocated());
  b.allocate(Range{1, 2}, Range{1, 2});
  b(2, 2) = 1.0;
  b.deallocate();
  EXPECT_FALSE(b.allocated());
}

#ifdef NAVEK_BOUNDS_CHECK
// Built only with NAVEK_BOUNDS_CHECK: an index above or below its range throws, as does any index
// into an unallocated array.
TEST(FArray, OutOfBoundsIndexIsCaught) {
  FArray<int, 2> a(Range{0, 1}, Range{0, 1});
  EXPECT_THROW(a(2, 0), std::out_of_range);
  EXPECT_THROW(a(0, -1), std::out_of_range);
  FArray<int, 1> none;
  EXPECT_THROW(none(0), std::out_of_range);
}
#endif

}  // namespace
}  // namespace navek
