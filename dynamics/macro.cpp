// The macro tensor from three uniform states and their FFT fields; see macro.h.
#include "dynamics/macro.h"

#include <cmath>

#include "base/error.h"
#include "base/finite.h"
#include "dynamics/field_fft.h"
#include "dynamics/init_states.h"
#include "sample/tensor_files.h"

namespace navek {

std::array<double, 9> macro_tensor(FieldWorkspace& ws, const FArray<double, 1>& ms,
                                   const FArray<std::int32_t, 3>& masque) {
  // ubound is the last index of each axis, so the arrays below span 0..nx and so on.
  const long nx = masque.ubound(0), ny = masque.ubound(1), nz = masque.ubound(2);
  long count = 0;
  for (std::int32_t v : masque)
    if (v != 0) ++count;
  if (count == 0) fail("the sample has no magnetic cell to average over");
  if (ms.ubound(0) < 1) fail("no material in the table");
  const double ms1 = ms(1);
  // A zero, NaN or infinite MS of material 1 would make the normalisation at the end of each
  // column meaningless.
  if (!(ms1 != 0.0) || !std::isfinite(ms1))
    fail("MS of material 1 is " + std::to_string(ms1) + ": the macro tensor is normalised by it");

  FArray<double, 4> mtmp(Range{0, nx}, Range{0, ny}, Range{0, nz}, Range{1, 3});
  FArray<double, 4> htmp(Range{0, nx}, Range{0, ny}, Range{0, nz}, Range{1, 3});
  std::array<double, 9> t{};
  for (int b = 1; b <= 3; ++b) {
    initdir(mtmp, ms, masque, b == 1 ? 1.0 : 0.0, b == 2 ? 1.0 : 0.0, b == 3 ? 1.0 : 0.0);
    // The field is cleared for each axis because calcfieldsfft adds to h.
    htmp.fill(0.0);
    // Only the tensor convolution: no damping, no spin current.
    calcfieldsfft(ws, mtmp, ms, {0.0, 0.0, 0.0}, 0.0, htmp, masque);
    double s[3] = {0.0, 0.0, 0.0};
    for (long i = 0; i <= nx; ++i)
      for (long j = 0; j <= ny; ++j)
        for (long k = 0; k <= nz; ++k)
          if (masque(i, j, k) != 0)
            for (int a = 0; a < 3; ++a) s[a] += htmp(i, j, k, a + 1);
    // Column b is stored at 3 (b - 1). With 100 cells, ms1 = 2 and a summed x field of -66.7 for b
    // = 1, T(1, 1) is -66.7 / 200 = -0.3335.
    for (int a = 1; a <= 3; ++a) t[(a - 1) + 3 * (b - 1)] = s[a - 1] / (static_cast<double>(count) * ms1);
  }
  return t;
}

void calcmacro(io::Units& units, FieldWorkspace& ws, const FArray<double, 1>& ms,
               const FArray<std::int32_t, 3>& masque) {
  const std::array<double, 9> t = macro_tensor(ws, ms, masque);
  // The check runs before any file is written, so a failed run writes neither macro.txt nor
  // macro.dat.
  if (!all_finite(t))
    fail("the macro tensor is not a finite number: the field of the uniform states (MS of material 1 = " +
         number_text(ms(1)) + ") or its sum over the sample is too large to represent");
  // The tensor of a one-cell grid: only displacement (0, 0, 0) is filled.
  FArray<double, 6> one(Range{0, 1}, Range{0, 1}, Range{0, 1}, Range{1, 3}, Range{1, 3}, Range{1, 1});
  // Entry (a, b) of the one-cell tensor takes T(a, b) from the same column-major index.
  for (int a = 1; a <= 3; ++a)
    for (int b = 1; b <= 3; ++b) one(0, 0, 0, a, b, 1) = t[(a - 1) + 3 * (b - 1)];
  savetensort(units, one, 1, "macro.txt");
  savetensor(units, one, 1, "macro.dat");
}

}  // namespace navek
