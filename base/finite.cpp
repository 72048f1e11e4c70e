// The finiteness check; see finite.h.
#include "base/finite.h"

#include <cmath>

namespace navek {

bool all_finite(const double* v, std::size_t n) {
  const long len = static_cast<long>(n);
  bool ok = true;
#pragma omp parallel for schedule(static) reduction(&& : ok) if (len > 65536)
  for (long i = 0; i < len; ++i) ok = ok && std::isfinite(v[i]);
  return ok;
}

bool all_finite(const std::complex<double>* v, std::size_t n) {
  // A complex value is stored as its real and imaginary parts, one after the other.
  return all_finite(reinterpret_cast<const double*>(v), 2 * n);
}

}  // namespace navek
