// Thin adapter to ARPACK's implicitly restarted Arnoldi iteration for real nonsymmetric matrices
// (dnaupd/dneupd) in reverse communication: the caller supplies y = OP x, the adapter runs the
// iteration and extracts the Ritz values and vectors. It prints nothing; the status tells the caller
// what happened, and the caller reports it.
#pragma once

#include <functional>

namespace navek::numeric {

// y := OP x, both of the order of the problem.
using Operator = std::function<void(const double* x, double* y)>;

struct ArnoldiStatus {
  int info = 0;           // dnaupd: 0, 1 (iteration limit), 3 (no shifts applied), < 0 an error
  int ido = 0;            // the request that ended the loop (99 when the iteration finished)
  bool iterated = false;  // the loop ended on 99 with info >= 0: the extraction ran
  int ierr = 0;           // dneupd's status (only when iterated)
  int nconv = 0;          // converged Ritz values (iparam(5)); valid only when iterated && ierr == 0
  int iterations = 0;     // restart iterations taken (iparam(3))
  int nops = 0;           // products OP x (iparam(9))
  double tol = 0.0;       // tolerance as ARPACK left it (0 asks for the machine precision)
};

// The `nev` eigenvalues of smallest magnitude of the real nonsymmetric operator of order n ("SM",
// standard problem, exact shifts, at most 10000 restarts, tolerance 0 = machine precision), with a basis
// of ncv vectors. v is n x ncv (leading dimension n): the Arnoldi basis, overwritten by the Ritz vectors
// when the extraction succeeds. dr and di (ncv entries each) receive the real and imaginary parts of the
// Ritz values. The operator is applied only when ARPACK asks for a product (ido = -1 or 1); the loop
// stops on ido = 99; any other request ends it without extraction (ido is then reported).
ArnoldiStatus arnoldi_smallest(int n, int nev, int ncv, double* dr, double* di, double* v,
                               const Operator& op);

}  // namespace navek::numeric
