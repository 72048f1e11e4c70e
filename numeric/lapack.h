// Thin adapters to the LAPACK and BLAS routines of the eigenmode solver: the dense nonsymmetric
// eigen-decomposition dgeevx (with its workspace query) and the vector kernels of the Arnoldi path.
// Arrays are column-major with the leading dimensions given, as the Fortran routines take them.
#pragma once

#include <cstddef>
#include <memory>

namespace navek::numeric {

// An uninitialised array of doubles for the large dense work arrays (matrices and eigenvector arrays of
// order n, n^2 values): aligned to 2 MiB and advised for transparent huge pages, so that first touching
// it costs a few page faults instead of one per 4 KiB.
class WorkArray {
 public:
  WorkArray() = default;
  explicit WorkArray(std::size_t n);
  double* get() const { return p_.get(); }
  double& operator[](std::size_t i) const { return p_[i]; }
  void reset() { p_.reset(); }

 private:
  struct Free {
    void operator()(double* p) const;
  };
  std::unique_ptr<double[], Free> p_;
};

struct GeevxStatus {
  int info = 0;  // 0 success; < 0 an illegal argument; > 0 the QR iteration failed
  int ilo = 0, ihi = 0;
  double abnrm = 0.0;
  long lwork = 0;  // workspace length that was used
};

// dgeevx(balanc, jobvl, jobvr, sense, n, a, lda, wr, wi, vl, ldvl, vr, ldvr, ...): the eigenvalues
// wr + i wi of the n x n matrix a (overwritten) and, as asked, the left (vl) and right (vr) eigenvectors,
// with balancing. The workspace is the larger of LAPACK's optimal size (a workspace query) and
// `min_lwork`. scale, rconde and rcondv receive n values each. Order 0 makes no call and returns info 0.
// The solve runs on `blas_threads` threads of the BLAS library (fewer where an address-space limit leaves
// no room for their work buffers; see BlasThreads and blas_threads_that_fit in threads.h).
GeevxStatus dgeevx(char balanc, char jobvl, char jobvr, char sense, int n, double* a, int lda, double* wr,
                   double* wi, double* vl, int ldvl, double* vr, int ldvr, double* scale, double* rconde,
                   double* rcondv, long min_lwork, int blas_threads = 1);

// y := alpha A x + beta y with the m x n matrix A (no transpose).
void dgemv(int m, int n, double alpha, const double* a, int lda, const double* x, double beta, double* y);
// y := A x for a column-major m x n matrix, its rows shared among the OpenMP threads, each block one
// single-threaded dgemv (for use while BlasThreads, threads.h, keeps the BLAS itself on one thread).
void dgemv_rows_parallel(int m, int n, const double* a, int lda, const double* x, double* y);

// y := y + alpha x.
void daxpy(int n, double alpha, const double* x, double* y);
// Euclidean norm of x.
double dnrm2(int n, const double* x);
// sqrt(x^2 + y^2) without needless overflow.
double dlapy2(double x, double y);

}  // namespace navek::numeric
