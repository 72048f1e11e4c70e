// Arnoldi path; see arnoldi.h.
#include "eigen/arnoldi.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "base/cpu_time.h"
#include "base/error.h"
#include "base/finite.h"
#include "base/progress.h"
#include "base/resources.h"
#include "io/format.h"
#include "numeric/lapack.h"
#include "numeric/threads.h"

namespace navek {
namespace {

// Residual of every converged Ritz pair: ||OP x - lambda x|| / |lambda| in d(j, 3), the same value on
// both rows of a complex pair.
void residuals(const numeric::Operator& op, int n, std::int32_t nconv, FArray<double, 2>& d,
               FArray<double, 2>& v) {
  const long ncv = d.extent(0);
  std::vector<double> y(static_cast<std::size_t>(std::max(n, 1)));
  bool first = true;
  for (long j = 1; j <= nconv; ++j) {
    const double* x = &v(1, j);
    if (d(j, 2) == 0.0) {
      op(x, y.data());
      numeric::daxpy(n, -d(j, 1), x, y.data());
      d(j, 3) = numeric::dnrm2(n, y.data()) / std::fabs(d(j, 1));
    } else if (first) {
      if (j + 1 > ncv) break;  // no partner column
      const double* z = &v(1, j + 1);
      op(x, y.data());
      numeric::daxpy(n, -d(j, 1), x, y.data());
      numeric::daxpy(n, d(j, 2), z, y.data());
      const double r = numeric::dnrm2(n, y.data());
      op(z, y.data());
      numeric::daxpy(n, -d(j, 2), x, y.data());
      numeric::daxpy(n, -d(j, 1), z, y.data());
      d(j, 3) = numeric::dlapy2(r, numeric::dnrm2(n, y.data())) / numeric::dlapy2(d(j, 1), d(j, 2));
      d(j + 1, 3) = d(j, 3);
      first = false;
    } else {
      first = true;
    }
  }
}

bool kept(const FArray<double, 2>& d, long j) {
  return d(j, 2) > 0.0 && j + 1 <= d.extent(0);
}

}  // namespace

void print_ritz_table(io::TextOut& out, const FArray<double, 2>& d, std::int32_t nconv,
                      const std::string& title) {
  out.record("");
  out.record(" " + title);
  out.record(" " + std::string(std::min<std::size_t>(title.size(), 80), '-'));
  const long ncol = 3;
  for (long k1 = 1; k1 <= ncol; k1 += 4) {
    const long k2 = std::min(ncol, k1 + 3);
    out.put(std::string(10, ' '));
    // The blanks that end each column heading are position editing: they appear only before a next one.
    for (long c = k1; c <= k2; ++c) out.put((c > k1 ? "       Col" : "     Col") + io::fmt_i(c, 4));
    out.end_record();
    for (long i = 1; i <= nconv; ++i) {
      out.put("  Row" + io::fmt_i(i, 4) + ": ");
      for (long c = k1; c <= k2; ++c) out.put(io::fmt_1pe(d(i, c), 14, 5, 'D'));
      out.end_record();
    }
  }
  out.record("  ");
}

namespace {

// What ARPACK's refusal of the sizes means, in the terms of SOLVE_MATRIX_AR (whose NMODES and NCV are
// doubled before they reach the driver).
std::string size_reason(int info, int n, int nev, int ncv) {
  const std::string sizes = "; here the matrix has order " + std::to_string(n) + ", " + std::to_string(nev) +
                            " eigenvalues were asked for with a basis of " + std::to_string(ncv) +
                            " vectors (NMODES and NCV doubled)";
  switch (info) {
    case -1:
      return ": the matrix has no rows (no magnetic cell)" + sizes;
    case -2:
      return ": no eigenvalue was asked for (NMODES must be at least 1)" + sizes;
    case -3:
      return ": the basis must hold at least 2 vectors more than the eigenvalues asked for, and at most as "
             "many as the order of the matrix" +
             sizes;
    case -7:
      return ": the basis is too large for ARPACK's workspace" + sizes;
    default:
      return "";
  }
}

}  // namespace

numeric::ArnoldiStatus arnoldi_driver(const numeric::Operator& op, int n, int nev, int ncv,
                                      FArray<double, 2>& d, FArray<double, 2>& v, std::int32_t& nconv,
                                      io::TextOut& out) {
  double* dr = d.data();
  double* di = d.data() + std::max(ncv, 0);
  // The iteration's own BLAS calls are small: a BLAS thread team would only spin. The products share
  // their rows among the OpenMP threads instead (also in the residual check below).
  numeric::BlasThreads single(1);
  // The products of the dense matrix call the BLAS on the threads of a team: no more of them than an
  // address-space limit leaves room for the library's buffers, beside ARPACK's workspace still to come
  // (the matrix is made by now).
  const numeric::BlasCallers callers(numeric::blas_threads_that_fit(
      numeric::thread_ceiling(), false,
      numeric::arnoldi_size_status(n, nev, ncv) == 0 ? numeric::arnoldi_work_bytes(n, ncv) : 0.0));
  // The teams of the products follow the machine's load during a long iteration.
  numeric::LoadWatch watch;
  const numeric::Operator watched = [&](const double* x, double* y) {
    watch.check();
    op(x, y);
  };
  const numeric::ArnoldiStatus st = numeric::arnoldi_smallest(n, nev, ncv, dr, di, v.data(), watched);
  if (!st.iterated) {
    out.free({" "});
    out.free({" Error with _naupd, info = ", st.info});
    out.free({" Check the documentation of _naupd"});
    out.free({" "});
    if (st.info < 0)
      warn("the Arnoldi iteration (ARPACK dnaupd) stopped with INFO = " + std::to_string(st.info) +
           size_reason(st.info, n, nev, ncv) + "; no eigenmodes are kept");
    else
      warn(
          "the Arnoldi iteration (ARPACK dnaupd) asked for an operation this driver does not supply (IDO = " +
          std::to_string(st.ido) + "); no eigenmodes are kept");
    return st;
  }
  if (st.ierr != 0) {
    out.free({" "});
    out.free({" Error with _neupd, info = ", st.ierr});
    out.free({" Check the documentation of _neupd. "});
    out.free({" "});
    warn("the extraction of the Ritz vectors (ARPACK dneupd) failed with INFO = " + std::to_string(st.ierr) +
         "; no eigenmodes are kept");
  } else {
    nconv = st.nconv;
    residuals(op, n, nconv, d, v);
    print_ritz_table(out, d, nconv, "Ritz values (Real,Imag) and relative residuals");
  }
  if (st.info == 1) {
    out.free({" "});
    out.free({" Maximum number of iterations reached."});
    out.free({" "});
  } else if (st.info == 3) {
    out.free({" "});
    out.free({" No shifts could be applied during implicit", " Arnoldi update, try increasing NCV."});
    out.free({" "});
  }
  out.free({" "});
  out.free({" _NDRV1 "});
  out.free({" ====== "});
  out.free({" "});
  out.free({" Size of the matrix is ", n});
  out.free({" The number of Ritz values requested is ", nev});
  out.free({" The number of Arnoldi vectors generated", " (NCV) is ", ncv});
  out.free({" What portion of the spectrum: ", "SM"});
  out.free({" The number of converged Ritz values is ", nconv});
  out.free({" The number of Implicit Arnoldi update", " iterations taken is ", st.iterations});
  out.free({" The number of OP*x is ", st.nops});
  out.free({" The convergence criterion is ", st.tol});
  out.free({" "});
  return st;
}

namespace {

// The notice of a long iteration: its length is not known in advance, but its first Arnoldi factorization
// takes at least NCV products and the orthogonalization of NCV vectors (about 4 n NCV^2 operations).
// Processor time on the development machine: about 1e-9 s per entry of a product on one thread (the
// product reads 8 bytes per entry from memory) and per operation of the orthogonalization.
LongWork arnoldi_work(int n, int ncv, double entries) {
  const double products = std::max(ncv, 1);
  const double seconds =
      products * entries * 1e-9 / omp_get_max_threads() + 4.0 * n * products * products * 1e-9;
  return LongWork("the Arnoldi iteration on a matrix of order " + std::to_string(n) + " with a basis of " +
                      std::to_string(ncv) + " vectors (products of the matrix counted)",
                  seconds, 0.0, true);
}

}  // namespace

numeric::ArnoldiStatus solvear(const DenseMatrix& a, int nev, int ncv, FArray<double, 2>& d,
                               FArray<double, 2>& v, std::int32_t& nconv, io::TextOut& out) {
  const int n = a.n;
  const double* m = a.a.get();
  LongWork work = arnoldi_work(n, ncv, static_cast<double>(n) * n);
  return arnoldi_driver(
      [&](const double* x, double* y) {
        numeric::dgemv_rows_parallel(n, n, m, std::max(n, 1), x, y);
        work.advance();
      },
      n, nev, ncv, d, v, nconv, out);
}

numeric::ArnoldiStatus solvears(const SparseRows& a, int nev, int ncv, FArray<double, 2>& d,
                                FArray<double, 2>& v, std::int32_t& nconv, io::TextOut& out) {
  LongWork work = arnoldi_work(a.n, ncv, static_cast<double>(a.col.size()));
  return arnoldi_driver(
      [&](const double* x, double* y) {
        sparse_product(a, x, y);
        work.advance();
      },
      a.n, nev, ncv, d, v, nconv, out);
}

namespace {

// The timing lines around a driver run: "matrix created" with the processor time since t0 (the matrix
// build), then the driver, then "matrix solved" with the driver's time. A matrix with values that are not
// numbers is not handed to ARPACK (it would iterate on them to its limit): a warning, and no Ritz value.
template <class Driver>
numeric::ArnoldiStatus timed_run(io::TextOut& out, double t0, bool finite, Driver driver) {
  const double t1 = cpu_seconds();
  out.free({"matrix created", t1 - t0});
  numeric::ArnoldiStatus st;
  if (finite)
    st = driver();
  else
    warn(
        "the dynamic matrix holds values that are not finite (is the magnetization or the field not a "
        "number?); the Arnoldi iteration is not run and no eigenmodes are kept");
  out.free({"matrix solved", cpu_seconds() - t1});
  return st;
}

}  // namespace

numeric::ArnoldiStatus calcmatrix_ns(const Equilibrium& eq, int nev, int ncv, FArray<double, 2>& d,
                                     FArray<double, 2>& v, std::int32_t& nconv, io::TextOut& out) {
  const double t0 = cpu_seconds();
  const DenseMatrix a = assemble_dense(eq);
  const bool finite = all_finite(a.a.get(), static_cast<std::size_t>(a.n) * static_cast<std::size_t>(a.n));
  return timed_run(out, t0, finite, [&] { return solvear(a, nev, ncv, d, v, nconv, out); });
}

numeric::ArnoldiStatus calcmatrix_s(const Equilibrium& eq, int nev, int ncv, double dx, double dy, double dz,
                                    double rcut, FArray<double, 2>& d, FArray<double, 2>& v,
                                    std::int32_t& nconv, io::TextOut& out) {
  CellList cells(eq);
  const NearColumns near(cells, dx, dy, dz, rcut);
  // A long count stops once the pairs counted so far are beyond the machine's memory (a grid mistyped
  // into a matrix of terabytes); a quick one runs to its end, for the exact count in the size line and in
  // the refusal.
  const bool long_count = sparse_layout_seconds(cells, near) > kNoticeSeconds;
  SparseRows a = sparse_layout(cells, near, long_count ? memory_limit_bytes() : HUGE_VAL);
  const double npair = static_cast<double>(a.npair);
  const double nmag = static_cast<double>(eq.nmag);
  const long root = static_cast<long>(std::sqrt(npair) + 0.5);
  out.record(io::fmt_i(root, 0) + io::fmt_a(" elements ", 10) +
             io::fmt_f(100.0 * npair / (nmag * nmag), 6, 2) + io::fmt_a("%", 1));
  // Refused before the pair blocks repack the tensor; sparse_fill checks again with the blocks held.
  require_sparse_memory(a);
  const PairBlocks pb(eq, std::move(cells));
  const double t0 = cpu_seconds();
  sparse_fill(a, pb, near, eq.degr);
  return timed_run(out, t0, all_finite(a.val.data(), a.val.size()),
                   [&] { return solvears(a, nev, ncv, d, v, nconv, out); });
}

std::int32_t count_kept(const FArray<double, 2>& d, std::int32_t nconv) {
  std::int32_t count = 0;
  const long last = std::min<long>(nconv, d.extent(0));
  for (long j = 1; j <= last; ++j)
    if (kept(d, j)) ++count;
  return count;
}

void sort_ar(const FArray<double, 2>& v, const FArray<double, 2>& d, FArray<cplx, 3>& modes,
             FArray<cplx, 1>& w, std::int32_t nmag, std::int32_t nconv, std::int32_t nm) {
  // Collection: the kept Ritz values in order of j.
  std::vector<long> col;
  std::vector<cplx> wc;
  const long last = std::min<long>(nconv, d.extent(0));
  for (long j = 1; j <= last && static_cast<long>(col.size()) < nm; ++j)
    if (kept(d, j)) {
      col.push_back(j);
      wc.push_back(cplx(d(j, 2), -d(j, 1)));
    }
  const long count = static_cast<long>(col.size());
  // Ordering by the selection sort of the mode set (the largest real part, first of equals, goes to the
  // end of the unsorted part), carried out on the order alone; the modes are then written once.
  std::vector<long> perm(static_cast<std::size_t>(count));
  for (long c = 0; c < count; ++c) perm[static_cast<std::size_t>(c)] = c;
  for (long l = count - 1; l >= 1; --l) {
    long best = 0;
    double run = -1e200;
    for (long i = 0; i <= l; ++i) {
      const double re = wc[static_cast<std::size_t>(perm[static_cast<std::size_t>(i)])].real();
      if (re > run) {
        run = re;
        best = i;
      }
    }
    std::swap(perm[static_cast<std::size_t>(best)], perm[static_cast<std::size_t>(l)]);
  }
  for (long k = 0; k < count; ++k) {
    const long c = perm[static_cast<std::size_t>(k)];
    const long j = col[static_cast<std::size_t>(c)];
    w(k + 1) = wc[static_cast<std::size_t>(c)];
#pragma omp parallel for schedule(static) if (nmag >= 1501)
    for (long p = 1; p <= nmag; ++p)
      for (int q = 1; q <= 2; ++q)
        modes(p, q, k + 1) = cplx(v(2 * (p - 1) + q, j), v(2 * (p - 1) + q, j + 1));
  }
}

}  // namespace navek
