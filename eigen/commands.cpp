// The eigenmode commands: the three numbering commands, the dense and Arnoldi solves, the mode text dump,
// the eigenfrequency table and the reading of the mode files back.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "base/finite.h"
#include "base/progress.h"
#include "base/resources.h"
#include "eigen/arnoldi.h"
#include "eigen/dense_solver.h"
#include "eigen/mode_files.h"
#include "eigen/numbering.h"
#include "interpreter/handlers.h"
#include "io/format.h"
#include "numeric/threads.h"
#include "state/preconditions.h"

namespace navek {
namespace {

using Item = io::ListReader::Item;

// Creates an integer array over the grid of the mask.
void create_grid_array(FArray<std::int32_t, 3>& a, const char* name, const RunState& st) {
  const auto& m = st.sample.masque;
  create_array(a, name, {Range{0, m.ubound(0)}, Range{0, m.ubound(1)}, Range{0, m.ubound(2)}});
}

BlockSizes block_sizes(const EigenState& e) {
  if (e.scale1 < 1 || e.scale2 < 1 || e.scale3 < 1)
    fail("the numbering block sizes must be at least 1 (got " + std::to_string(e.scale1) + ", " +
         std::to_string(e.scale2) + ", " + std::to_string(e.scale3) + ")");
  return {e.scale1, e.scale2, e.scale3};
}

// DEGR of the numbering just made; its picture on fort.110 is drawn by draw_numbering.
void count_numbering(Session& s) {
  EigenState& e = s.st.eigen;
  create_array(e.degr, "DEGR", {Range{1, e.nmag}});
  count_degr(e.degr, s.st.sample.masque, e.num, e.nmag);
}

void draw_numbering(Session& s) {
  draw_degr(s.units, s.st.eigen.degr, s.st.sample.masque, s.st.eigen.num);
}

// The radii of the radius-based numberings are compared with distances: one that is not a number
// compares false with all of them and would silently refine nothing.
void require_radii(std::initializer_list<double> radii) {
  for (double r : radii)
    if (std::isnan(r)) fail("a radius of the numbering is not a number");
}

// The end of a numbering command.
void numbering_done(Session& s) {
  count_numbering(s);
  draw_numbering(s);
  s.out.free({"SET_SCALE ok", s.st.eigen.nmag});
}

// The automatic numbering of the solves: blocks of the sizes in force. It writes nothing: the command
// draws its picture on fort.110 only once its mode files are written (a refused solve, or one whose
// mode files cannot be written, leaves fort.110 as it was). Returns whether it numbered.
bool ensure_numbering(Session& s) {
  EigenState& e = s.st.eigen;
  if (e.num.allocated()) return false;
  create_grid_array(e.num, "NUM", s.st);
  e.nmag = number(s.st.sample.masque, e.num, block_sizes(e));
  count_numbering(s);
  return true;
}

void require_solve_inputs(const RunState& st) {
  require_mask(st);
  require_materials(st);
  require_tensor(st);
  require_magnetization(st);
}

// The mode set is made once per run; say so before any work is done.
void require_no_mode_set(const RunState& st) {
  if (st.eigen.w.allocated()) fail("the array W already exists: it can be created only once per run");
}

// Bytes of the mode set of nmodes modes over nmag positions: W, MODES, MODESL, PHASES and ZOUT.
double mode_set_bytes(std::int32_t nmag, std::int32_t nmodes) {
  const double p = nmag, m = std::max(nmodes, 0);
  return 16.0 * m + 2.0 * 16.0 * p * 2.0 * m + 8.0 * p * 4.0 + 16.0 * p * 2.0;
}

void create_mode_set(EigenState& e, std::int32_t nmodes) {
  create_array(e.w, "W", {Range{1, nmodes}});
  create_array(e.modes, "MODES", {Range{1, e.nmag}, Range{1, 2}, Range{1, nmodes}});
  create_array(e.modesl, "MODESL", {Range{1, e.nmag}, Range{1, 2}, Range{1, nmodes}});
  create_array(e.phases, "PHASES", {Range{1, e.nmag}, Range{1, 4}});
  create_array(e.zout, "ZOUT", {Range{1, e.nmag}, Range{1, 2}});
  e.nmodes = nmodes;
  e.mode_set = true;
}

Equilibrium equilibrium(const RunState& st) {
  const EigenState& e = st.eigen;
  return Equilibrium{st.dyn.m,         st.sample.aij, st.dyn.h,     st.dyn.mp, st.dyn.beta,
                     st.sample.masque, e.num,         st.sample.ms, e.nmag,    e.degr};
}

void save_mode_files(Session& s) {
  EigenState& e = s.st.eigen;
  const CellNumbering cells{s.st.sample.masque, e.num, e.nmag, &e.degr};
  savemodes(s.units, e.modes, e.w, cells, e.nmodes, "eig.dat");
  savemodes(s.units, e.modesl, e.w, cells, e.nmodes, "eigl.dat");
}

// The solvers' results go to the mode files and every table of the modes: values that are not numbers
// (an overflow inside the solver on a matrix of huge entries) end the command before anything is written.
void require_finite_modes(const EigenState& e) {
  if (!all_finite(e.w) || !all_finite(e.modes) || !all_finite(e.modesl))
    fail(
        "the eigen-solver returned frequencies or mode vectors that are not finite numbers (the entries of "
        "the dynamic matrix are too large: check the fields, MS and the tensor); nothing is written");
}

// A request doubled for the two members of each conjugate pair; it must stay a 32-bit count.
std::int32_t doubled(std::int32_t v, const char* what) {
  const long long d = 2LL * v;
  if (d > 2147483647LL || d < -2147483647LL)
    fail(std::string("the ") + what + " " + std::to_string(v) + " is too large");
  return static_cast<std::int32_t>(d);
}

}  // namespace

void cmd_set_scale(Session& s) {
  RunState& st = s.st;
  EigenState& e = st.eigen;
  require_mask(st);
  create_grid_array(e.num, "NUM", st);
  s.script.read({e.scale1, e.scale2, e.scale3});
  e.nmag = number(st.sample.masque, e.num, block_sizes(e));
  numbering_done(s);
}

void cmd_set_scale_r(Session& s) {
  RunState& st = s.st;
  EigenState& e = st.eigen;
  require_mask(st);
  require_cell(st);
  create_grid_array(e.num, "NUM", st);
  s.script.read({st.par.r, e.scale1, e.scale2});
  require_radii({st.par.r});
  e.scale3 = st.sample.masque.ubound(2) + 1;
  e.nmag = number_r(s.units, st.sample.masque, e.num, st.par.r, st.sample.dx, st.sample.dy, block_sizes(e));
  numbering_done(s);
}

void cmd_set_scale_r2(Session& s) {
  RunState& st = s.st;
  EigenState& e = st.eigen;
  require_mask(st);
  require_magnetization(st);
  require_positive_edges(st, true, true, false);
  create_grid_array(e.num, "NUM", st);
  s.script.read({st.par.r1, st.par.r2, st.par.r3, e.scale1, e.scale2});
  require_radii({st.par.r1, st.par.r2, st.par.r3});
  e.scale3 = st.sample.masque.ubound(2) + 1;
  const BlockSizes b = block_sizes(e);
  e.nmag = number_r2(s.units, st.sample.masque, st.dyn.m, e.num, st.par.r1, st.par.r2, st.par.r3,
                     st.sample.dx, st.sample.dy, b);
  numbering_done(s);
}

void cmd_solve_matrix(Session& s) {
  RunState& st = s.st;
  EigenState& e = st.eigen;
  s.script.read({e.nmodes});
  require_solve_inputs(st);
  require_no_mode_set(st);
  const bool numbered_here = ensure_numbering(s);
  if (e.nmodes < 0) e.nmodes = e.nmag;
  // The dense solve holds three matrices of order 2 NMAG: a sample too large for it is refused here.
  const double bytes = mode_set_bytes(e.nmag, e.nmodes) + calcmatrix_bytes(e.nmag);
  const std::string what =
      "SOLVE_MATRIX of " + std::to_string(e.nmag) + " positions and " + std::to_string(e.nmodes) + " modes";
  require_memory(bytes, what);
  numeric::require_blas_work_space(bytes, what);
  create_mode_set(e, e.nmodes);
  {
    const LongWork work("the dense solve of " + std::to_string(e.nmag) + " positions (a matrix of order " +
                            std::to_string(2L * e.nmag) + ")",
                        calcmatrix_seconds(e.nmag));
    calcmatrix(equilibrium(st), e.w, e.modes, e.modesl, s.out);
  }
  require_finite_modes(e);
  save_mode_files(s);
  if (numbered_here) draw_numbering(s);
  s.out.free({"SOLVE_MATRIX ok"});
}

void cmd_solve_matrix_ar(Session& s) {
  RunState& st = s.st;
  EigenState& e = st.eigen;
  ScriptParams& p = st.par;
  s.script.read({p.k});
  s.script.read({e.nmodes, e.ncv});
  if (p.k == 2) {
    s.script.read({p.r0});
    if (!(p.r0 >= 0.0))
      fail("the cut-off distance RCUT must be a number of at least 0 (got " + number_text(p.r0) + ")");
  }
  if (p.k >= 3)
    fail("selector " + std::to_string(p.k) +
         " would take the sparse matrix without reading a cut-off distance; give 2 (sparse, followed by a "
         "line "
         "with the cut-off) or 1 (dense)");
  e.nmodes = doubled(e.nmodes, "number of modes");
  e.ncv = doubled(e.ncv, "basis size");
  require_solve_inputs(st);
  if (p.k == 2) require_cell(st);
  require_no_mode_set(st);
  const bool numbered_here = ensure_numbering(s);
  if (e.nmodes < 0) e.nmodes = e.nmag;
  // The order of the matrix is a 32-bit count for ARPACK; the basis, the dense matrix and ARPACK's
  // workspace must fit in memory (the workspace only when ARPACK accepts the sizes at all).
  const double order = 2.0 * e.nmag;
  if (order > 2147483647.0)
    fail("the sample has too many positions (" + std::to_string(e.nmag) + ") for the solver");
  const int n = static_cast<int>(order);
  double bytes = 8.0 * order * std::max(e.ncv, 0) + 24.0 * std::max(e.ncv, 0) +
                 mode_set_bytes(e.nmag, std::max(e.ncv, 0));
  if (p.k <= 1) bytes += 8.0 * order * order;
  if (numeric::arnoldi_size_status(n, e.nmodes, e.ncv) == 0) bytes += numeric::arnoldi_work_bytes(n, e.ncv);
  const std::string what = "SOLVE_MATRIX_AR of " + std::to_string(e.nmag) + " positions with a basis of " +
                           std::to_string(e.ncv) + " vectors";
  require_memory(bytes, what);
  // The iteration's own BLAS calls need a work buffer of the library; the sparse matrix, counted later,
  // is held against the address space that it leaves.
  numeric::require_blas_work_space(bytes, what);
  create_array(e.d, "D", {Range{1, e.ncv}, Range{1, 3}});
  create_array(e.v, "V", {Range{1, 2L * e.nmag}, Range{1, e.ncv}});
  // Nothing from an earlier run of the driver may pass for converged Ritz values.
  e.nconv = 0;
  const Equilibrium eq = equilibrium(st);
  if (p.k <= 1)
    calcmatrix_ns(eq, e.nmodes, e.ncv, e.d, e.v, e.nconv, s.out);
  else
    calcmatrix_s(eq, e.nmodes, e.ncv, st.sample.dx, st.sample.dy, st.sample.dz, p.r0, e.d, e.v, e.nconv,
                 s.out);
  const std::int32_t kept = count_kept(e.d, e.nconv);
  create_mode_set(e, kept);
  sort_ar(e.v, e.d, e.modes, e.w, e.nmag, e.nconv, kept);
  // This path has no left vectors: the left modes are a copy of the right ones.
  e.modesl = e.modes;
  require_finite_modes(e);
  save_mode_files(s);
  if (numbered_here) draw_numbering(s);
  s.out.free({"SOLVE_MATRIX_AR ok"});
}

void cmd_eigen_save_text(Session& s) {
  RunState& st = s.st;
  EigenState& e = st.eigen;
  s.script.read({st.par.k, Item::name(st.par.fname)});
  require_mode_set(st);
  savemodest(s.units, st.par.k == 1 ? e.modes : e.modesl, e.w,
             CellNumbering{st.sample.masque, e.num, e.nmag, &e.degr}, e.nmodes, st.par.fname);
  s.out.free({"EIGEN_SAVE ok"});
}

void cmd_omega_print(Session& s) {
  RunState& st = s.st;
  EigenState& e = st.eigen;
  s.script.read({Item::name(st.par.fname)});
  require(e.mode_set, "the eigenmodes", "SOLVE_MATRIX, SOLVE_MATRIX_AR or EIGEN_LOAD");
  require_finite_frequencies(e.w, e.nmodes, st.dyn.gyro);
  io::TextOut& f = s.units.open_text_out(st.par.fname);
  for (std::int32_t i = 1; i <= e.nmodes; ++i)
    f.record(io::fmt_i(i, 6) + io::fmt_f(st.dyn.gyro * e.w(i).real(), 25, 5) +
             io::fmt_f(st.dyn.gyro * e.w(i).imag(), 25, 5));
  s.units.close_shared();
  s.out.free({"OMEGA_PRINT ok"});
}

void cmd_eigen_load(Session& s) {
  RunState& st = s.st;
  EigenState& e = st.eigen;
  require_mask(st);
  require_no_mode_set(st);
  const auto& masque = st.sample.masque;
  // Both files are checked against the sample and the numbering before anything is changed.
  const ModeFileMap right = read_mode_map(s.units, masque, "eig.dat");
  const ModeFileMap left = read_mode_map(s.units, masque, "eigl.dat");
  std::int32_t nmag = 0, nmodes = 0;
  const bool numbered_here = !e.num.allocated();
  if (e.num.allocated()) {
    nmag = e.nmag;
    nmodes = e.nmag;
    check_mode_file(right, nmag, e.num, nmodes);
    check_mode_file(left, nmag, e.num, nmodes);
  } else {
    const auto& m = masque;
    FArray<std::int32_t, 3> num(Range{0, m.ubound(0)}, Range{0, m.ubound(1)}, Range{0, m.ubound(2)});
    read_number(right, num, nmag, nmodes);
    check_mode_file(right, nmag, num, nmodes);
    check_mode_file(left, nmag, num, nmodes);
  }
  // The mode set is sized from the files' header.
  require_memory(mode_set_bytes(nmag, nmodes), "the mode set of " + std::to_string(nmodes) + " modes over " +
                                                   std::to_string(nmag) + " positions of \"eig.dat\"");
  if (numbered_here) {
    create_grid_array(e.num, "NUM", st);
    read_number(right, e.num, e.nmag, e.nmodes);
    count_numbering(s);
  }
  create_mode_set(e, nmodes);
  // Both files are read whole, and every value checked, before the numbering's picture is drawn.
  read_modes(s.units, right, nmag, nmodes, e.w, e.modes);
  read_modes(s.units, left, nmag, nmodes, e.w, e.modesl);
  if (numbered_here) draw_numbering(s);
  s.out.free({"EIGEN_LOAD ok"});
}

}  // namespace navek
