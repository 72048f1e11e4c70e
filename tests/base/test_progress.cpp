// The notice of long computations and the shared finiteness check: a work estimated beyond the threshold
// says so in one line on standard error, a short one says nothing, and standard output is never used.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/finite.h"
#include "base/progress.h"
#include "eigen/dense_solver.h"
#include "tests/support/fields.h"

namespace navek {
namespace {

TEST(Progress, DurationsReadInTheirNaturalUnit) {
  struct Case {
    double seconds;
    const char* text;
  };
  const Case cases[] = {{3.2, "3.2 s"},
                        {59, "59 s"},
                        {240, "4 min"},
                        {9000, "2.5 hours"},
                        {3 * 86400.0, "3 days"},
                        {4e8, "13 years"},
                        {HUGE_VAL, "longer than can be counted"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(duration_text(c.seconds), c.text);
  }
}

TEST(Progress, OnlyLongWorkGivesTheNoticeAndOnStandardError) {
  struct Case {
    double seconds;
    bool at_least;
    std::string err;
  };
  const std::vector<Case> cases = {
      {1.0, false, ""},
      {kNoticeSeconds, false, ""},
      {600.0, false, "NAVEK notice: the work: about 10 min on this machine\n"},
      {7200.0, true, "NAVEK notice: the work: at least about 2 hours on this machine\n"},
  };
  clear_diag_context();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    ::testing::internal::CaptureStdout();
    const std::string err = test::captured_stderr([&] {
      LongWork work("the work", c.seconds, 10.0, c.at_least);
      for (int i = 0; i < 10; ++i) work.advance();
    });
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    // Standard error is no terminal here: the notice alone, no progress line.
    EXPECT_EQ(err, c.err);
  }
}

TEST(Progress, TheDenseSolveEstimateGrowsAsTheCubeOfTheOrder) {
  EXPECT_LT(calcmatrix_seconds(100), kNoticeSeconds);  // the sizes of the examples pass silently
  EXPECT_GT(calcmatrix_seconds(20000), kNoticeSeconds);
  EXPECT_NEAR(calcmatrix_seconds(20000) / calcmatrix_seconds(10000), 8.0, 0.5);
}

TEST(Finite, OneNonFiniteValueAnywhereIsFound) {
  for (std::size_t n : {std::size_t{1}, std::size_t{1000}, std::size_t{200000}}) {
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
      std::vector<double> v(n, 1e308);
      EXPECT_TRUE(all_finite(v.data(), v.size()));
      v[n / 2] = bad;
      EXPECT_FALSE(all_finite(v.data(), v.size())) << n << " " << bad;
      std::vector<std::complex<double>> z(n, {1.0, -1.0});
      z[n - 1] = {1.0, bad};
      EXPECT_FALSE(all_finite(z.data(), z.size()));
    }
  }
}

}  // namespace
}  // namespace navek
