// Checks that a command's inputs exist, with messages that name the command to give first, and the
// small helpers that several commands share (cell count, field method).
#pragma once

#include <cstdint>

#include "state/run_state.h"

namespace navek {

inline void require_cell(const RunState& st) {
  require(st.sample.cell_defined, "the cell size", "SET_CELL");
}
inline void require_materials(const RunState& st) {
  require(st.sample.ms.allocated(), "the material table", "LOAD_MAT");
}
inline void require_mask(const RunState& st) {
  require(st.sample.masque.allocated(), "a mask", "MASQUE_CREATE, STUDY_SHAPE or MASQUE_LOAD");
}
inline void require_tensor(const RunState& st) {
  require(st.sample.aij.allocated(), "the interaction tensor", "TENSOR_CREATE or TENSOR_LOAD");
}
inline void require_magnetization(const RunState& st) {
  require(st.dyn.m.allocated(), "a magnetization", "INIT_M or M_LOAD");
}
inline void require_mode_set(const RunState& st) {
  require(st.eigen.mode_set, "the eigenmodes", "SOLVE_MATRIX, SOLVE_MATRIX_AR or EIGEN_LOAD");
  if (st.eigen.modes_freed)
    fail("the two-component modes were released by VEC3; give this command before VEC3");
}
// A cell edge used as a divisor must be positive.
void require_positive_edges(const RunState& st, bool x, bool y, bool z);

// The frequency tables (OMEGA_PRINT, PRINT_C) print GYRO times each frequency and decay rate of the first
// nmodes modes: a product too large to represent ends the command before its file is opened.
void require_finite_frequencies(const FArray<cplx, 1>& w, std::int32_t nmodes, double gyro);

// Number of non-empty cells of the mask.
std::int32_t count_nonempty(const FArray<std::int32_t, 3>& masque);
// Field method of a whole-sample field: FFT convolution (2) above 300 non-empty cells, else direct sum (1).
inline std::int32_t field_method(std::int32_t count) {
  return count > 300 ? 2 : 1;
}

}  // namespace navek
