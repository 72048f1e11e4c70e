// The interaction tensor AIJ: for every displacement (target cell minus source cell) the 3x3 block of
// field per unit magnetization of a source cell of one material. tensornewall computes the
// demagnetizing part in closed form (Newell, Williams and Dunlop), calctensorc as a sum of point
// dipoles over sub-cells; both add the nearest-neighbour exchange 2A/(D^2 MS^2) on the diagonal at the
// six nearest displacements. addanisotropy folds a uniaxial anisotropy into the zero-displacement
// block. The grid is taken from the bounds of aij (-nx:nx+1, -ny:ny+1, -nz:nz+1, 1:3, 1:3, 1:nmat);
// each routine changes only the slice of material k. The field of a cell on another of the same shape
// is even (diagonal entries) or odd (an entry (a, b) off the diagonal, in the displacement components
// along a and b) under the mirror images of the displacement, so both tensor routines compute the
// displacements with no negative component and mirror them; the closed form also evaluates its
// generating functions once per lattice point of cell corners, shared by all displacements that use it.
// The work is spread over the thread team; every value is computed the same way whatever the thread
// count, so the result does not depend on it.
#pragma once

#include <array>
#include <cstdint>

#include "base/farray.h"

namespace navek {

// The kernel functions of the closed form: ph is the inverse hyperbolic sine, fs and gs the generating
// functions of the diagonal and off-diagonal entries, and f2, f1, f, g2, g1, g their differences over
// the cell edges.
namespace kernel {
double ph(double t);
double fs(double x, double y, double z);
double gs(double x, double y, double z);
double f2(double x, double y, double z);
double f1(double x, double y, double z, double dx, double dy, double dz);
double f(double x, double y, double z, double dx, double dy, double dz);
double g2(double x, double y, double z);
double g1(double x, double y, double z, double dx, double dy, double dz);
double g(double x, double y, double z, double dx, double dy, double dz);
}  // namespace kernel

// The grid of a tensor array: upper cell indices and the number of materials.
struct TensorGrid {
  std::int32_t nx, ny, nz, nmat;
};
TensorGrid tensor_grid(const FArray<double, 6>& aij);
// A material number outside the tensor's 1..nmat is a run-ending error.
void check_material(const FArray<double, 6>& aij, std::int32_t k);

// Exchange couplings 2 A(k) / (D^2 MS(k)^2) for D = dx, dy, dz.
std::array<double, 3> exchange_couplings(const FArray<double, 1>& a, const FArray<double, 1>& ms,
                                         std::int32_t k, double dx, double dy, double dz);

// Adds the closed-form demagnetizing tensor and the exchange of material k (the slice is accumulated,
// so it must be zero before the first call).
void tensornewall(const FArray<double, 1>& a, const FArray<double, 1>& ms, FArray<double, 6>& aij, double dx,
                  double dy, double dz, std::int32_t k);

// tensornewall for every material of aij (TENSOR_CREATE): the demagnetizing part, the same for all, is
// computed once; the result is that of tensornewall called for each material in turn.
void tensornewall_all(const FArray<double, 1>& a, const FArray<double, 1>& ms, FArray<double, 6>& aij,
                      double dx, double dy, double dz);

// The dipole sum: n1 x n2 x n3 point dipoles per cell (each count at least 1); pairs of cells closer than
// r0 (centre to centre) are subdivided on both sides, farther ones on the source side only.
void calctensorc(const FArray<double, 1>& a, const FArray<double, 1>& ms, FArray<double, 6>& aij,
                 std::int32_t n1, std::int32_t n2, std::int32_t n3, double r0, double dx, double dy,
                 double dz, std::int32_t k);
// calctensorc for every material of aij (TENSOR_CREATE), the sums computed once for all.
void calctensorc_all(const FArray<double, 1>& a, const FArray<double, 1>& ms, FArray<double, 6>& aij,
                     std::int32_t n1, std::int32_t n2, std::int32_t n3, double r0, double dx, double dy,
                     double dz);

// Number of dipole-kernel evaluations of calctensorc for one material on the grid with upper indices nx,
// ny, nz: n1 n2 n3 for each far displacement, (n1 n2 n3)^2 for each near one, over the displacements
// with no negative component (the others are their mirror images). A floating-point count: it may exceed
// every integer type.
// More evaluations than this are refused: at some 10^8 to 10^9 per second and core it would run for weeks.
constexpr double kMaxDipoleTerms = 1e15;
double calctensorc_terms(std::int32_t nx, std::int32_t ny, std::int32_t nz, std::int32_t n1, std::int32_t n2,
                         std::int32_t n3, double r0, double dx, double dy, double dz);

// Adds c * u(a) * u(b) to the zero-displacement block of material k (the axis u is used as given); a term
// that is not a finite number (a NaN or infinite axis or constant, or an overflow) is a run-ending error.
void add_uniaxial(FArray<double, 6>& aij, double ux, double uy, double uz, double c, std::int32_t k);
// The uniaxial anisotropy of constant ka: add_uniaxial with c = ka / MS(k)^2.
void addanisotropy(FArray<double, 6>& aij, const FArray<double, 1>& ms, double ux, double uy, double uz,
                   double ka, std::int32_t k);

}  // namespace navek
