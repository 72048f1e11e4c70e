// Whether computed values are numbers: the one check that every command makes before a computed array
// or value reaches a file or a printed line, so that an overflow (a field of 1e308 times a tensor entry,
// a sum of huge values) ends the command with an error instead of writing "Infinity" or "NaN".
#pragma once

#include <complex>
#include <cstddef>

namespace navek {

// Whether all n values are finite numbers (one pass, on the thread team for long arrays).
bool all_finite(const double* v, std::size_t n);
// Whether the real and imaginary parts of all n values are finite numbers.
bool all_finite(const std::complex<double>* v, std::size_t n);

// Whether every value of an array (anything with data() and size(), such as FArray) is finite.
template <class A>
bool all_finite(const A& a) {
  return all_finite(a.data(), a.size());
}

}  // namespace navek
