// The run state: every setting, flag and array that lives from one command to the next, grouped by the
// subsystem that fills it, and the parameter values that commands read from the script. It is owned by
// main for the whole run; handlers read and change it and hand pieces of it to the workers.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/farray.h"
#include "base/random.h"

namespace navek {

using cplx = std::complex<double>;

// Grid, cell size, materials, mask and interaction tensor.
struct SampleState {
  std::int32_t nx = 0, ny = 0, nz = 0;  // upper cell indices; cells 0..nx along x
  double dx = 0, dy = 0, dz = 0;        // cell edges in the script's length unit
  bool cell_defined = false;            // SET_CELL has run
  std::int32_t nmat = 0;
  FArray<double, 1> ms, a;         // (1:nmat) saturation magnetization and exchange constant
  FArray<std::int32_t, 3> masque;  // (0:nx, 0:ny, 0:nz) 0 empty, k material
  FArray<double, 6> aij;           // (-nx:nx+1, -ny:ny+1, -nz:nz+1, 1:3, 1:3, 1:nmat)
  FArray<cplx, 6> aij_fft;         // (1:2nx+2, 1:2ny+2, 1:2nz+2, 1:3, 1:3, 1:nmat)
  std::int32_t count = 0;          // non-empty cells, or cells set by the last shape
};

// Work kept between field evaluations of the FFT method (plans, spectra); defined by dynamics/.
struct FieldWorkspace;
struct FieldWorkspaceDeleter {
  void operator()(FieldWorkspace* w) const;
};

// Magnetization, fields, drive and time settings.
struct DynamicsState {
  FArray<double, 4> m, h, hinit;  // (0:nx, 0:ny, 0:nz, 1:3)
  FArray<double, 4> m2;           // best state copy during RELAX
  FArray<cplx, 4> hrf;            // drive amplitude, shape of m
  bool rf_set = false;            // SET_HRF has run: EXEC and VEC3 read a drive frequency
  double gyro = 1.0;
  double dt = -1.0;  // time step times gyro
  double beta = 0.0;
  std::array<double, 3> mp{0, 0, 0};                                // spin-current vector
  std::array<double, 3> mprf{0, 0, 0};                              // drive vector of SET_HRF 4
  double omega = 0.0;                                               // drive angular frequency divided by gyro
  std::int32_t fmode = 1;                                           // 1 direct sum, 2 FFT convolution
  std::unique_ptr<FieldWorkspace, FieldWorkspaceDeleter> field_ws;  // made at the first FFT field
};

// Cell numbering and mode set.
struct EigenState {
  FArray<std::int32_t, 3> num;   // (0:nx, 0:ny, 0:nz) position of each magnetic cell; exists once numbered
  FArray<std::int32_t, 1> degr;  // (1:nmag) cells per position
  std::int32_t nmag = 0, nmodes = 0, ncv = 0, nconv = 0;
  std::int32_t scale1 = 1, scale2 = 1, scale3 = 1;
  FArray<cplx, 1> w;              // (1:nmodes) angular frequency + i decay rate, internal units
  FArray<cplx, 3> modes, modesl;  // (1:nmag, 1:2, 1:nmodes) right and left modes
  FArray<double, 2> phases;       // (1:nmag, 1:4)
  FArray<cplx, 2> zout;           // (1:nmag, 1:2)
  FArray<double, 2> d;            // (1:ncv, 1:3) Ritz values and residuals
  FArray<double, 2> v;            // (1:2nmag, 1:ncv) Ritz vectors
  bool mode_set = false;          // a solve or EIGEN_LOAD created the mode set
  bool modes_freed = false;       // VEC3 freed modes and modesl
};

// Drive coupling, spectrum band, VRML settings and the mode-projection tables.
struct AnalysisState {
  FArray<cplx, 1> c;               // (1:nmodes of the first CALC_C)
  double flow = 0.0, fhigh = 0.0;  // absorption band, internal frequency unit
  std::int32_t vrml1 = 1, vrml2 = 1, vrml3 = 1, vrml4 = 1;
  FArray<cplx, 3> modes2l;  // (1:nmag, 1:3, 1:nn) conjugated left Cartesian modes of VEC3
  std::int32_t nn = 0;
};

// Values that commands read from the script. They are kept from one command to the next, so that a
// slash or an empty value in a parameter line leaves a variable as an earlier command set it.
struct ScriptParams {
  std::string liner;  // keyword token of the current line
  std::string fname;  // file name of the current command
  std::int32_t k = 0, ftype = 0, n = 0, mat = 0, n1 = 0, n2 = 0, n3 = 0;
  std::int32_t nrep = 0, axis = 0, i1 = 0, i2 = 0, p = 0, dir = 0, i0 = 0, j0 = 0, k0 = 0;
  double lx = 0, ly = 0, lz = 0, x0 = 0, y0 = 0, z0 = 0;
  double dout = 0, din = 0, thick = 0, diam = 0, wx = 0, wy = 0;
  // One variable holds the sub-cell distance R0 of TENSOR_CREATE, the cut-off RCUT of
  // SOLVE_MATRIX_AR and the ring radius RRING of PRINT_ANGLE.
  double r0 = 0;
  double ux = 0, uy = 0, uz = 0, ka = 0;
  double dirx = 0, diry = 0, dirz = 0;
  double hx = 0, hy = 0, hz = 0;
  double x1 = 0, y1 = 0, z1 = 0, x2 = 0, y2 = 0, z2 = 0;
  double eps = 0, alpha = 0;
  double tend = 0, tframe = 0;
  double jmag = 0;
  std::array<double, 3> dcur{0, 0, 0};  // direction of SET_CURRENT
  double r = 0, r1 = 0, r2 = 0, r3 = 0;
  double xr = 0, xi = 0, yr = 0, yi = 0, zr = 0, zi = 0, rfamp = 0;
  double dw = 0, frac = 0, xphase = 0, xc = 0, yc = 0, zc = 0;
};

struct RunState {
  SampleState sample;
  DynamicsState dyn;
  EigenState eigen;
  AnalysisState analysis;
  ScriptParams par;
  // Random starts (INIT_M 3, RELAX's later trials, the automatic time step's test state) draw from
  // this one engine, seeded from the clocks when the run starts; tests seed it with a number.
  RandomEngine rng = RandomEngine::from_clock();
};

// Creates an array once per run; a second creation is a run-ending error naming the array.
template <class T, int R>
void create_array(FArray<T, R>& arr, const char* name, const std::array<Range, R>& bounds) {
  if (arr.allocated())
    fail(std::string("the array ") + name + " already exists: it can be created only once per run");
  arr.allocate(bounds);
}

// A precondition of a command: when `ok` is false the run ends with
// "needs <what>: give <commands> first".
inline void require(bool ok, const std::string& what, const std::string& commands) {
  if (!ok) fail("needs " + what + ": give " + commands + " first");
}

}  // namespace navek
