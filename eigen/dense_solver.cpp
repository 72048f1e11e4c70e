// Dense eigen-solution; see dense_solver.h.
#include "eigen/dense_solver.h"

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "base/cpu_time.h"
#include "base/error.h"
#include "base/finite.h"
#include "numeric/lapack.h"
#include "numeric/threads.h"

namespace navek {

std::vector<long> choose_pairs(const double* wi, long n, long nmodes) {
  std::vector<long> cand;
  // The first member of a pair needs its partner at j + 1 inside the list.
  for (long j = 0; j + 1 < n; ++j)
    if (wi[j] > 0.0 && wi[j] < 1e200) cand.push_back(j);
  // A stable sort by wi keeps equal values in index order: the same list as picking the smallest
  // remaining value again and again, without its quadratic cost.
  std::stable_sort(cand.begin(), cand.end(), [&](long a, long b) { return wi[a] < wi[b]; });
  if (static_cast<long>(cand.size()) > nmodes) cand.resize(static_cast<std::size_t>(std::max(0L, nmodes)));
  return cand;
}

long sort(const double* e, FArray<cplx, 3>& z, const double* wr, const double* wi, FArray<cplx, 1>& w,
          std::int32_t nmag, std::int32_t nmodes) {
  const long n = 2L * nmag;
  const std::vector<long> idx = choose_pairs(wi, n, nmodes);
  const long chosen = static_cast<long>(idx.size());
#pragma omp parallel for schedule(static) if (chosen * n > 20000)
  for (long k = 0; k < chosen; ++k) {
    const long j = idx[static_cast<std::size_t>(k)];
    w(k + 1) = cplx(wi[j], -wr[j]);
    const double* re = e + static_cast<std::size_t>(j) * static_cast<std::size_t>(n);
    const double* im = re + n;
    for (long p = 1; p <= nmag; ++p)
      for (int q = 1; q <= 2; ++q) z(p, q, k + 1) = cplx(re[2 * (p - 1) + q - 1], im[2 * (p - 1) + q - 1]);
  }
  return chosen;
}

double calcmatrix_bytes(std::int32_t nmag) {
  const double n = 2.0 * nmag;
  return 8.0 * (3.0 * n * n + 100.0 * n);
}

double calcmatrix_seconds(std::int32_t nmag) {
  // Measured on the development machine (release build, one thread; 900 positions: the assembly in
  // 0.15 s, DGEEVX with both eigenvector sets in 4.5 s): about 8e-10 s per n^3 (n the order) and 1.8e-7 s
  // per cell pair. A BLAS on several threads is faster: the estimate is the cautious one.
  const double n = 2.0 * nmag;
  return 8e-10 * n * n * n + 1.8e-7 * static_cast<double>(nmag) * nmag;
}

int calcmatrix(const Equilibrium& eq, FArray<cplx, 1>& w, FArray<cplx, 3>& modes, FArray<cplx, 3>& modesl,
               io::TextOut& out) {
  const double t0 = cpu_seconds();
  DenseMatrix a = assemble_dense(eq);
  const double t1 = cpu_seconds();
  out.free({"matrix prepared in ", t1 - t0});

  const int n = a.n;
  const std::size_t nn = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  std::vector<double> wr(static_cast<std::size_t>(n)), wi(static_cast<std::size_t>(n));
  std::vector<double> scale(static_cast<std::size_t>(n)), rconde(static_cast<std::size_t>(n)),
      rcondv(static_cast<std::size_t>(n));
  // The eigenvector arrays are filled completely by LAPACK.
  numeric::WorkArray vl(nn), vr(nn);
  if (!all_finite(a.a.get(), nn)) {
    out.free({"matrix solved in ", cpu_seconds() - t1});
    warn(
        "the dynamic matrix holds values that are not finite (is the magnetization or the field not a "
        "number?); no eigenmodes are taken, the mode set stays zero");
    return -1;
  }
  // The BLAS threads that the machine's load and the CPU quota leave for the solve.
  const numeric::GeevxStatus st =
      numeric::dgeevx('B', 'V', 'V', 'N', n, a.a.get(), std::max(n, 1), wr.data(), wi.data(), vl.get(),
                      std::max(n, 1), vr.get(), std::max(n, 1), scale.data(), rconde.data(), rcondv.data(),
                      50L * eq.nmag, numeric::blas_threads_for_solve());
  a.a.reset();  // overwritten by the Schur form; not needed any more
  const double t2 = cpu_seconds();
  out.free({"matrix solved in ", t2 - t1});
  if (st.info != 0) {
    // The eigenvalue and eigenvector arrays are incomplete: take nothing from them.
    warn("the dense eigen-solver DGEEVX failed with INFO = " + std::to_string(st.info) +
         "; no eigenmodes are taken, the mode set stays zero");
    return st.info;
  }
  const std::int32_t nmodes = static_cast<std::int32_t>(w.extent(0));
  const long found = sort(vr.get(), modes, wr.data(), wi.data(), w, eq.nmag, nmodes);
  sort(vl.get(), modesl, wr.data(), wi.data(), w, eq.nmag, nmodes);
  if (found < nmodes)
    warn("only " + std::to_string(found) + " of the " + std::to_string(nmodes) +
         " modes asked for exist (the matrix of " + std::to_string(eq.nmag) + " positions has " +
         std::to_string(found) + " pairs of complex eigenvalues); " +
         (found + 1 == nmodes
              ? "mode " + std::to_string(nmodes) + " stays"
              : "modes " + std::to_string(found + 1) + ".." + std::to_string(nmodes) + " stay") +
         " zero");
  return 0;
}

}  // namespace navek
