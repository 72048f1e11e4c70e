// LAPACK and BLAS adapters; see lapack.h. The Fortran symbols are declared here with the hidden length
// arguments of their character arguments (size_t, after all the others).
#include "numeric/lapack.h"

#include <omp.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "base/resources.h"
#include "numeric/threads.h"

extern "C" {
void dgeevx_(const char* balanc, const char* jobvl, const char* jobvr, const char* sense, const int* n,
             double* a, const int* lda, double* wr, double* wi, double* vl, const int* ldvl, double* vr,
             const int* ldvr, int* ilo, int* ihi, double* scale, double* abnrm, double* rconde,
             double* rcondv, double* work, const int* lwork, int* iwork, int* info, std::size_t, std::size_t,
             std::size_t, std::size_t);
void dgemv_(const char* trans, const int* m, const int* n, const double* alpha, const double* a,
            const int* lda, const double* x, const int* incx, const double* beta, double* y, const int* incy,
            std::size_t);
void daxpy_(const int* n, const double* alpha, const double* x, const int* incx, double* y, const int* incy);
double dnrm2_(const int* n, const double* x, const int* incx);
double dlapy2_(const double* x, const double* y);
}

namespace navek::numeric {

WorkArray::WorkArray(std::size_t n) {
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  const std::size_t need = std::max<std::size_t>(n, 1) * sizeof(double);
  // Its pages are touched only when the solver fills them: check the whole size now.
  if (static_cast<double>(need) >= kMemoryCheckBytes)
    require_memory(static_cast<double>(need), "a work array");
  // Arrays below one huge page are not worth one.
  const bool huge = need >= kHuge;
  const std::size_t bytes = huge ? (need + kHuge - 1) / kHuge * kHuge : need;
  void* p = huge ? std::aligned_alloc(kHuge, bytes) : std::malloc(bytes);
  if (!p) throw std::bad_alloc();
  if (huge) madvise(p, bytes, MADV_HUGEPAGE);  // advice only: without huge pages the array works the same
  p_.reset(static_cast<double*>(p));
}

void WorkArray::Free::operator()(double* p) const {
  std::free(p);
}

GeevxStatus dgeevx(char balanc, char jobvl, char jobvr, char sense, int n, double* a, int lda, double* wr,
                   double* wi, double* vl, int ldvl, double* vr, int ldvr, double* scale, double* rconde,
                   double* rcondv, long min_lwork, int blas_threads) {
  GeevxStatus st;
  if (n <= 0) return st;
  std::vector<int> iwork(static_cast<std::size_t>(std::max(1, 2 * n - 2)));
  // Workspace query: LAPACK returns its optimal length in work[0].
  double query = 0.0;
  int lwork = -1;
  dgeevx_(&balanc, &jobvl, &jobvr, &sense, &n, a, &lda, wr, wi, vl, &ldvl, vr, &ldvr, &st.ilo, &st.ihi, scale,
          &st.abnrm, rconde, rcondv, &query, &lwork, iwork.data(), &st.info, 1, 1, 1, 1);
  if (st.info != 0) return st;
  long want = std::max(static_cast<long>(query), min_lwork);
  want = std::max(want, 1L);
  lwork = static_cast<int>(std::min<long>(want, 2147483647L));
  std::vector<double> work(static_cast<std::size_t>(lwork));
  // The library's threads for the solve, now that every array is made: under an address-space limit no
  // more than have room for their work buffers.
  const BlasThreads team(blas_threads_that_fit(blas_threads, true));
  dgeevx_(&balanc, &jobvl, &jobvr, &sense, &n, a, &lda, wr, wi, vl, &ldvl, vr, &ldvr, &st.ilo, &st.ihi, scale,
          &st.abnrm, rconde, rcondv, work.data(), &lwork, iwork.data(), &st.info, 1, 1, 1, 1);
  st.lwork = lwork;
  return st;
}

void dgemv(int m, int n, double alpha, const double* a, int lda, const double* x, double beta, double* y) {
  if (m <= 0) return;
  if (n <= 0) {
    // No columns: y := beta y, which the BLAS would also give.
    for (int i = 0; i < m; ++i) y[i] = beta == 0.0 ? 0.0 : beta * y[i];
    return;
  }
  const char trans = 'N';
  const int one = 1;
  dgemv_(&trans, &m, &n, &alpha, a, &lda, x, &one, &beta, y, &one, 1);
}

void dgemv_rows_parallel(int m, int n, const double* a, int lda, const double* x, double* y) {
  // Blocks of whole cache lines of y; a few rows per thread would not pay for the team.
  constexpr int kRowsPerBlock = 256;
  const int blocks = (m + kRowsPerBlock - 1) / kRowsPerBlock;
#pragma omp parallel if (blocks > 1 && static_cast <double>(m) * n > 4.0e5)
  {
    // Each call holds a work buffer of the BLAS library: the blocks go to no more threads than may hold
    // one (BlasCallers), in contiguous runs as a static schedule gives them. The team keeps its size, so
    // that the run time does not let threads go that it would have to make again.
    const int callers = std::min(omp_get_num_threads(), blas_callers());
    const int t = omp_get_thread_num();
    if (t < callers) {
      const int first = static_cast<int>(static_cast<long>(blocks) * t / callers);
      const int last = static_cast<int>(static_cast<long>(blocks) * (t + 1) / callers);
      for (int b = first; b < last; ++b) {
        const int r0 = b * kRowsPerBlock;
        const int rows = std::min(kRowsPerBlock, m - r0);
        dgemv(rows, n, 1.0, a + r0, lda, x, 0.0, y + r0);
      }
    }
  }
}

void daxpy(int n, double alpha, const double* x, double* y) {
  if (n <= 0) return;
  const int one = 1;
  daxpy_(&n, &alpha, x, &one, y, &one);
}

double dnrm2(int n, const double* x) {
  if (n <= 0) return 0.0;
  const int one = 1;
  return dnrm2_(&n, x, &one);
}

double dlapy2(double x, double y) {
  return dlapy2_(&x, &y);
}

}  // namespace navek::numeric
