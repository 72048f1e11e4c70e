// Sample and tensor commands: the mask and its bodies (MASQUE_CREATE, ADD_SHAPE, STUDY_SHAPE,
// MASQUE_INFO), the interaction tensor with its transform (TENSOR_CREATE) and the anisotropy terms
// (ADD_ANISOTROPY, ADD_ANISOTROPY_FIELD). Lengths of the script become cell-index quantities here: a
// body of width W along x has the semi-axis W/(2 DX) - 0.5 in cell units and starts at the index X0/DX.
#include <cmath>

#include "base/finite.h"
#include "interpreter/handlers.h"
#include "sample/cell_units.h"
#include "sample/command_checks.h"
#include "sample/shapes.h"
#include "sample/tensor.h"
#include "sample/tensor_fft.h"
#include "state/preconditions.h"

namespace navek {
namespace {

// NINT(x) - 1, the upper index of a grid of x cells.
std::int32_t upper_index(double x, const char* what) {
  return nint_index(nint(x) - 1, what);
}

// Semi-axis in cell units of a body of width w along an axis of cell edge d.
double semi_axis(double w, double d) {
  return w / (2 * d) - 0.5;
}

}  // namespace

void cmd_masque_create(Session& s) {
  RunState& st = s.st;
  ScriptParams& p = st.par;
  require_positive_edges(st, true, true, true);
  s.script.read({p.lx, p.ly, p.lz});
  const SampleState& sm = st.sample;
  create_masque(st, upper_index(p.lx / sm.dx, "LX/DX"), upper_index(p.ly / sm.dy, "LY/DY"),
                upper_index(p.lz / sm.dz, "LZ/DZ"));
  s.out.free({"MASQUE_CREATE ok"});
}

void cmd_masque_info(Session& s) {
  SampleState& sm = s.st.sample;
  require_mask(s.st);
  sm.count = count_nonempty(sm.masque);
  s.out.free({sm.count, sm.nx + 1, sm.ny + 1, sm.nz + 1});
  s.out.free({"MASQUE_INFO ok"});
}

void cmd_add_shape(Session& s) {
  RunState& st = s.st;
  ScriptParams& p = st.par;
  SampleState& sm = st.sample;
  require_mask(st);
  s.script.read({p.k});
  if (p.k >= 1 && p.k <= 4) {
    require_materials(st);
    require_positive_edges(st, true, true, true);
    const double dx = sm.dx, dy = sm.dy, dz = sm.dz;
    switch (p.k) {
      case 1: {  // ring standing along z
        s.script.read({p.dout, p.din, p.thick, p.x0, p.y0, p.z0, p.mat});
        require_material_number(st, p.mat, 0);
        const double ax = semi_axis(p.dout, dx), ay = semi_axis(p.dout, dy);
        sm.count = calcdisk(sm.masque, ax, ay, semi_axis(p.din, dx), semi_axis(p.din, dy), p.thick / dz - 1,
                            p.x0 / dx + ax, p.y0 / dy + ay, p.z0 / dz, p.mat);
        break;
      }
      case 2: {  // sphere (an ellipsoid in cell units when the edges differ)
        s.script.read({p.diam, p.x0, p.y0, p.z0, p.mat});
        require_material_number(st, p.mat, 0);
        const double ax = semi_axis(p.diam, dx), ay = semi_axis(p.diam, dy), az = semi_axis(p.diam, dz);
        sm.count = calcsphere(sm.masque, ax, ay, az, p.x0 / dx + ax, p.y0 / dy + ay, p.z0 / dz + az, p.mat);
        break;
      }
      case 3: {  // box from its corner
        s.script.read({p.lx, p.ly, p.lz, p.x0, p.y0, p.z0, p.mat});
        require_material_number(st, p.mat, 0);
        const std::int32_t imin = nint_index(p.x0 / dx, "X0/DX"), jmin = nint_index(p.y0 / dy, "Y0/DY"),
                           kmin = nint_index(p.z0 / dz, "Z0/DZ");
        const double imax = imin + nint(p.lx / dx - 1), jmax = jmin + nint(p.ly / dy - 1),
                     kmax = kmin + nint(p.lz / dz - 1);
        sm.count = calcslab2(sm.masque, imin, nint_index(imax, "the box end along x"), jmin,
                             nint_index(jmax, "the box end along y"), kmin,
                             nint_index(kmax, "the box end along z"), p.mat);
        break;
      }
      case 4: {  // elliptic cylinder standing along z
        s.script.read({p.wx, p.wy, p.thick, p.x0, p.y0, p.z0, p.mat});
        require_material_number(st, p.mat, 0);
        const double ax = semi_axis(p.wx, dx), ay = semi_axis(p.wy, dy);
        sm.count = calcdisk(sm.masque, ax, ay, 0.0, 0.0, p.thick / dz - 1, p.x0 / dx + ax, p.y0 / dy + ay,
                            p.z0 / dz, p.mat);
        break;
      }
    }
  }
  s.out.free({"ADD_SHAPE ok"});
}

void cmd_study_shape(Session& s) {
  RunState& st = s.st;
  ScriptParams& p = st.par;
  SampleState& sm = st.sample;
  s.script.read({p.k});
  p.mat = 1;
  if (p.k >= 1 && p.k <= 4) {
    require_positive_edges(st, true, true, true);
    const double dx = sm.dx, dy = sm.dy, dz = sm.dz;
    switch (p.k) {
      case 1: {  // ring
        s.script.read({p.dout, p.din, p.thick});
        create_masque(st, upper_index(p.dout / dx, "DOUT/DX"), upper_index(p.dout / dy, "DOUT/DY"),
                      nint_index(p.thick / dz - 1, "THICK/DZ"));
        sm.count = calcdisk(sm.masque, semi_axis(p.dout, dx), semi_axis(p.dout, dy), semi_axis(p.din, dx),
                            semi_axis(p.din, dy), p.thick / dz - 1, sm.nx * 0.5, sm.ny * 0.5, 0.0, p.mat);
        break;
      }
      case 2: {  // sphere
        s.script.read({p.diam});
        create_masque(st, upper_index(p.diam / dx, "DIAM/DX"), upper_index(p.diam / dy, "DIAM/DY"),
                      upper_index(p.diam / dz, "DIAM/DZ"));
        sm.count = calcsphere(sm.masque, semi_axis(p.diam, dx), semi_axis(p.diam, dy), semi_axis(p.diam, dz),
                              sm.nx * 0.5, sm.ny * 0.5, sm.nz * 0.5, p.mat);
        break;
      }
      case 3: {  // box filling the grid
        s.script.read({p.lx, p.ly, p.lz});
        create_masque(st, upper_index(p.lx / dx, "LX/DX"), upper_index(p.ly / dy, "LY/DY"),
                      upper_index(p.lz / dz, "LZ/DZ"));
        sm.count = calcslab2(sm.masque, 0, sm.nx, 0, sm.ny, 0, sm.nz, p.mat);
        break;
      }
      case 4: {  // elliptic cylinder
        s.script.read({p.wx, p.wy, p.thick});
        create_masque(st, nint_index(p.wx / dx - 1, "WX/DX"), nint_index(p.wy / dy - 1, "WY/DY"),
                      nint_index(p.thick / dz - 1, "THICK/DZ"));
        sm.count = calcdisk(sm.masque, semi_axis(p.wx, dx), semi_axis(p.wy, dy), 0.0, 0.0, p.thick / dz - 1,
                            sm.nx * 0.5, sm.ny * 0.5, 0.0, p.mat);
        break;
      }
    }
  }
  s.out.free({"STUDY_SHAPE ok", sm.count});
}

void cmd_tensor_create(Session& s) {
  RunState& st = s.st;
  ScriptParams& p = st.par;
  SampleState& sm = st.sample;
  require_materials(st);
  require_positive_edges(st, true, true, true);
  require_mask(st);
  for (std::int32_t k = 1; k <= sm.nmat; ++k) require_usable_ms(st, k);
  s.script.read({p.n1});
  if (!sm.aij.allocated()) require_tensor_memory(st);
  if (p.n1 > 0) {
    s.script.read({p.n2, p.n3, p.r0});
    if (p.n2 < 1 || p.n3 < 1)
      fail("the sub-cell counts must be at least 1 (got " + std::to_string(p.n1) + ", " +
           std::to_string(p.n2) + ", " + std::to_string(p.n3) + ")");
    if (std::isnan(p.r0)) fail("the subdivision distance R0 is not a number");
    // The sums serve every material.
    const double terms = calctensorc_terms(sm.nx, sm.ny, sm.nz, p.n1, p.n2, p.n3, p.r0, sm.dx, sm.dy, sm.dz);
    if (terms > kMaxDipoleTerms)
      fail("the dipole sum with " + std::to_string(p.n1) + " x " + std::to_string(p.n2) + " x " +
           std::to_string(p.n3) + " sub-cells and R0 = " + number_text(p.r0) + " needs " +
           number_text(terms) + " kernel evaluations, more than the " + number_text(kMaxDipoleTerms) +
           " that can be done in a reasonable time: give fewer sub-cells or a smaller R0");
  }
  create_tensor_arrays(st);
  // Every material at once: the demagnetizing part is computed once and differs only by the exchange.
  if (p.n1 > 0)
    calctensorc_all(sm.a, sm.ms, sm.aij, p.n1, p.n2, p.n3, p.r0, sm.dx, sm.dy, sm.dz);
  else
    tensornewall_all(sm.a, sm.ms, sm.aij, sm.dx, sm.dy, sm.dz);
  if (!all_finite(sm.aij))
    fail("the tensor is not a finite number everywhere: the cell edges (" + number_text(sm.dx) + ", " +
         number_text(sm.dy) + ", " + number_text(sm.dz) +
         "), A or MS of the materials make its terms too large or too small to represent");
  transform_tensor(sm.aij, sm.aij_fft);
  s.out.free({"TENSOR_CREATE ok"});
}

namespace {

// Reads the line of an anisotropy command, K UX UY UZ KA, and checks the material it names.
void read_anisotropy(Session& s) {
  RunState& st = s.st;
  ScriptParams& p = st.par;
  require_tensor(st);
  s.script.read({p.k, p.ux, p.uy, p.uz, p.ka});
  require_material_number(st, p.k, 1);
  require_usable_ms(st, p.k);
}

}  // namespace

void cmd_add_anisotropy(Session& s) {
  read_anisotropy(s);
  const ScriptParams& p = s.st.par;
  SampleState& sm = s.st.sample;
  addanisotropy(sm.aij, sm.ms, p.ux, p.uy, p.uz, p.ka, p.k);
  transform_tensor(sm.aij, sm.aij_fft);
  s.out.free({"ADD_ANISOTROPY ok"});
}

void cmd_add_anisotropy_field(Session& s) {
  read_anisotropy(s);
  const ScriptParams& p = s.st.par;
  SampleState& sm = s.st.sample;
  // An anisotropy given as a field: KA divided by MS once.
  add_uniaxial(sm.aij, p.ux, p.uy, p.uz, p.ka / sm.ms(p.k), p.k);
  transform_tensor(sm.aij, sm.aij_fft);
  s.out.free({"ADD_ANISOTROPY_FIELD ok"});
}

}  // namespace navek
