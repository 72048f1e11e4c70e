// Helpers of the tests of the sample folder: a material table and an interaction tensor array of a
// grid, made the way TENSOR_CREATE makes them, and the check of a run-ending error's message.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/farray.h"

namespace navek::test {

struct Materials {
  FArray<double, 1> a, ms;
};

// Materials 1..n with the given exchange constants and saturation magnetizations.
inline Materials materials(const std::vector<double>& a, const std::vector<double>& ms) {
  Materials m;
  const long n = static_cast<long>(a.size());
  m.a.allocate(Range{1, n});
  m.ms.allocate(Range{1, n});
  for (long i = 1; i <= n; ++i) {
    m.a(i) = a[static_cast<std::size_t>(i - 1)];
    m.ms(i) = ms[static_cast<std::size_t>(i - 1)];
  }
  return m;
}

// A zero tensor array of the grid nx, ny, nz for nmat materials.
inline FArray<double, 6> tensor_array(long nx, long ny, long nz, long nmat) {
  return FArray<double, 6>(Range{-nx, nx + 1}, Range{-ny, ny + 1}, Range{-nz, nz + 1}, Range{1, 3},
                           Range{1, 3}, Range{1, nmat});
}

// Runs f, which must end the run with a message that contains `text`.
template <class F>
void expect_run_error(F f, const std::string& text) {
  try {
    f();
    ADD_FAILURE() << "no error; expected one containing \"" << text << "\"";
  } catch (const RunError& e) {
    EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
  }
}

}  // namespace navek::test
