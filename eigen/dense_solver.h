// The dense eigen-solution of the dynamic matrix (SOLVE_MATRIX): assembly, LAPACK's dgeevx with left and
// right eigenvectors, and the choice of the modes in ascending order of angular frequency.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "base/farray.h"
#include "eigen/dynamic_matrix.h"
#include "io/files.h"

namespace navek {

using cplx = std::complex<double>;

// Solves the dense dynamic matrix of the equilibrium and fills w, modes (right eigenvectors) and modesl
// (left eigenvectors) with its first w.extent(0) modes; they are expected cleared, and modes without an
// eigenpair stay zero. Prints "matrix prepared in " and "matrix solved in " with the processor seconds.
// When dgeevx fails, a warning names its status and no mode is taken. Returns dgeevx's status.
int calcmatrix(const Equilibrium& eq, FArray<cplx, 1>& w, FArray<cplx, 3>& modes, FArray<cplx, 3>& modesl,
               io::TextOut& out);

// Bytes of the work arrays of calcmatrix for nmag positions (order n = 2 nmag): the matrix, the two
// eigenvector arrays and LAPACK's workspace, some 3 n^2 + 100 n values of 8 bytes.
double calcmatrix_bytes(std::int32_t nmag);
// Estimated seconds of calcmatrix on this machine for nmag positions of one cell each: the assembly over
// the cell pairs and the dense eigen-solution (of order n = 2 nmag, its time growing as n^3).
double calcmatrix_seconds(std::int32_t nmag);

// The mode choice: the first members j of the conjugate pairs (wi(j) > 0, below 1e200) in ascending order
// of wi, equal values in ascending order of j, at most nmodes of them (0-based indices).
std::vector<long> choose_pairs(const double* wi, long n, long nmodes);

// Fills w(k) = (wi(j), -wr(j)) and z(p, q, k) = e(2(p-1)+q, j) + i e(2(p-1)+q, j+1) for the chosen j of
// every mode k; e is the n x n eigenvector array (columns j, j+1 of a pair), n = 2 nmag. Returns the
// number of modes filled (fewer than nmodes when the matrix has fewer conjugate pairs).
long sort(const double* e, FArray<cplx, 3>& z, const double* wr, const double* wi, FArray<cplx, 1>& w,
          std::int32_t nmag, std::int32_t nmodes);

}  // namespace navek
