// Test support: small vector fields and cell masks built by hand, and the text of what a call prints
// on standard error or the reason of the run-ending error it throws.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "base/farray.h"

namespace navek::test {

using Field = FArray<double, 4>;
using Mask = FArray<std::int32_t, 3>;

// A vector field (0:nx, 0:ny, 0:nz, 1:3) and a mask (0:nx, 0:ny, 0:nz), zero-filled.
inline Field vector_field(long nx, long ny, long nz) {
  return Field(Range{0, nx}, Range{0, ny}, Range{0, nz}, Range{1, 3});
}
inline Mask cell_mask(long nx, long ny, long nz) {
  return Mask(Range{0, nx}, Range{0, ny}, Range{0, nz});
}

// Gives cell (i, j, k) the mask value `mat` and the vector (x, y, z).
inline void set_cell(Field& f, Mask& m, long i, long j, long k, int mat, double x, double y, double z) {
  m(i, j, k) = mat;
  f(i, j, k, 1) = x;
  f(i, j, k, 2) = y;
  f(i, j, k, 3) = z;
}

// What f() prints on standard error (warnings).
inline std::string captured_stderr(const std::function<void()>& f) {
  ::testing::internal::CaptureStderr();
  try {
    f();
  } catch (...) {
    ::testing::internal::GetCapturedStderr();
    throw;
  }
  return ::testing::internal::GetCapturedStderr();
}

// The reason of the RunError that f() throws, or "(no error)".
inline std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const RunError& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace navek::test
