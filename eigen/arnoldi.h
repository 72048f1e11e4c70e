// The Arnoldi path of the eigenmode solver (SOLVE_MATRIX_AR): the dense and the sparse dynamic matrices,
// the driver around ARPACK that finds the eigenvalues of smallest magnitude with their Ritz vectors and
// prints its progress, table and summary, and the modes formed from the Ritz pairs.
#pragma once

#include <complex>
#include <cstdint>

#include "base/farray.h"
#include "eigen/dynamic_matrix.h"
#include "io/files.h"
#include "numeric/arpack.h"

namespace navek {

using cplx = std::complex<double>;

// The common driver: nev Ritz values of smallest magnitude of the operator of order n with a basis of ncv
// vectors. d (1:ncv, 1:3) receives the Ritz values (real, imaginary part) and relative residuals, v
// (1:n, 1:ncv) the Ritz vectors, nconv their number (left as the caller had it when the iteration or the
// extraction fails; both print their error on `out` and warn). Returns ARPACK's status.
numeric::ArnoldiStatus arnoldi_driver(const numeric::Operator& op, int n, int nev, int ncv,
                                      FArray<double, 2>& d, FArray<double, 2>& v, std::int32_t& nconv,
                                      io::TextOut& out);
// The driver on the dense matrix (products by dgemv) and on the sparse rows.
numeric::ArnoldiStatus solvear(const DenseMatrix& a, int nev, int ncv, FArray<double, 2>& d,
                               FArray<double, 2>& v, std::int32_t& nconv, io::TextOut& out);
numeric::ArnoldiStatus solvears(const SparseRows& a, int nev, int ncv, FArray<double, 2>& d,
                                FArray<double, 2>& v, std::int32_t& nconv, io::TextOut& out);

// Builds the dense matrix ("matrix created") and runs solvear ("matrix solved").
numeric::ArnoldiStatus calcmatrix_ns(const Equilibrium& eq, int nev, int ncv, FArray<double, 2>& d,
                                     FArray<double, 2>& v, std::int32_t& nconv, io::TextOut& out);
// Builds the sparse matrix of the pairs within rcut (size line, "matrix created") and runs solvears
// ("matrix solved").
numeric::ArnoldiStatus calcmatrix_s(const Equilibrium& eq, int nev, int ncv, double dx, double dy, double dz,
                                    double rcut, FArray<double, 2>& d, FArray<double, 2>& v,
                                    std::int32_t& nconv, io::TextOut& out);

// The table of Ritz values in the layout of ARPACK's matrix printer (4 columns per block, 1PD14.5).
void print_ritz_table(io::TextOut& out, const FArray<double, 2>& d, std::int32_t nconv,
                      const std::string& title);

// Number of Ritz values j = 1..nconv kept as modes: positive imaginary part (with a partner column).
std::int32_t count_kept(const FArray<double, 2>& d, std::int32_t nconv);
// Fills w(1..nm) and modes(., ., 1..nm) from the kept Ritz pairs, ordered by ascending real part of w
// (w = -i times the Ritz value).
void sort_ar(const FArray<double, 2>& v, const FArray<double, 2>& d, FArray<cplx, 3>& modes,
             FArray<cplx, 1>& w, std::int32_t nmag, std::int32_t nconv, std::int32_t nm);

}  // namespace navek
