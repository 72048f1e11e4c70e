// ARPACK adapter; see arpack.h. The Fortran symbols are declared here, with the hidden length arguments
// of their character arguments (size_t, after all the others); the tolerance is one variable passed by
// reference to both routines, since dnaupd replaces 0 by the machine precision and dneupd must see the
// same value.
#include "numeric/arpack.h"

#include <algorithm>
#include <cstddef>
#include <vector>

extern "C" {
void dnaupd_(int* ido, const char* bmat, const int* n, const char* which, const int* nev, double* tol,
             double* resid, const int* ncv, double* v, const int* ldv, int* iparam, int* ipntr, double* workd,
             double* workl, const int* lworkl, int* info, std::size_t bmat_len, std::size_t which_len);
void dneupd_(const int* rvec, const char* howmny, int* select, double* dr, double* di, double* z,
             const int* ldz, const double* sigmar, const double* sigmai, double* workev, const char* bmat,
             const int* n, const char* which, const int* nev, double* tol, double* resid, const int* ncv,
             double* v, const int* ldv, int* iparam, int* ipntr, double* workd, double* workl,
             const int* lworkl, int* info, std::size_t howmny_len, std::size_t bmat_len,
             std::size_t which_len);
}

namespace navek::numeric {

ArnoldiStatus arnoldi_smallest(int n, int nev, int ncv, double* dr, double* di, double* v,
                               const Operator& op) {
  ArnoldiStatus st;
  const char bmat = 'I';
  const char which[2] = {'S', 'M'};
  int iparam[11] = {0};
  int ipntr[14] = {0};
  iparam[0] = 1;      // exact shifts
  iparam[2] = 10000;  // restart iterations at most
  iparam[6] = 1;      // standard eigenproblem, no spectral transformation
  // ARPACK rejects impossible sizes itself (info < 0) before it touches an array; the work arrays are
  // never empty so that no null pointer reaches the library.
  const std::size_t nn = static_cast<std::size_t>(std::max(n, 1));
  const std::size_t nc = static_cast<std::size_t>(std::max(ncv, 1));
  const long lworkl_l = 3L * ncv * ncv + 6L * ncv;
  const int lworkl = static_cast<int>(std::clamp<long>(lworkl_l, 1, 2147483647L));
  std::vector<double> workl(static_cast<std::size_t>(lworkl));
  std::vector<double> workd(3 * nn);
  std::vector<double> resid(nn);
  std::vector<double> dummy(nn);
  double* basis = v ? v : dummy.data();
  const int ldv = std::max(n, 1);

  double tol = 0.0;
  int ido = 0;
  int info = 0;
  for (;;) {
    dnaupd_(&ido, &bmat, &n, which, &nev, &tol, resid.data(), &ncv, basis, &ldv, iparam, ipntr, workd.data(),
            workl.data(), &lworkl, &info, 1, 2);
    if (ido != -1 && ido != 1) break;
    op(workd.data() + ipntr[0] - 1, workd.data() + ipntr[1] - 1);
  }
  st.info = info;
  st.ido = ido;
  st.tol = tol;
  st.iterations = iparam[2];
  st.nops = iparam[8];
  if (info < 0 || ido != 99) return st;

  st.iterated = true;
  const int rvec = 1;
  const char howmny = 'A';
  std::vector<int> select(nc);
  std::vector<double> workev(3 * nc);
  const double sigmar = 0.0, sigmai = 0.0;
  int ierr = 0;
  // The Ritz vectors are written over the basis (z and v are the same array, as ARPACK allows).
  dneupd_(&rvec, &howmny, select.data(), dr, di, basis, &ldv, &sigmar, &sigmai, workev.data(), &bmat, &n,
          which, &nev, &tol, resid.data(), &ncv, basis, &ldv, iparam, ipntr, workd.data(), workl.data(),
          &lworkl, &ierr, 1, 1, 2);
  st.ierr = ierr;
  st.tol = tol;
  st.iterations = iparam[2];
  st.nops = iparam[8];
  if (ierr == 0) st.nconv = iparam[4];
  return st;
}

}  // namespace navek::numeric
