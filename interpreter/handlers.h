// The command handlers, declared in one place for the keyword table; each is defined in the folder of
// the subsystem whose workers it calls.
#pragma once

#include "state/session.h"

namespace navek {

// interpreter/settings_commands.cpp
void cmd_load_mat(Session&);
void cmd_set_cell(Session&);
void cmd_set_gyro(Session&);
void cmd_set_beta(Session&);
void cmd_set_current(Session&);
void cmd_set_vrml(Session&);

// sample/commands.cpp
void cmd_masque_create(Session&);
void cmd_masque_info(Session&);
void cmd_add_shape(Session&);
void cmd_study_shape(Session&);
void cmd_tensor_create(Session&);
void cmd_add_anisotropy(Session&);
void cmd_add_anisotropy_field(Session&);
// sample/file_commands.cpp
void cmd_masque_load(Session&);
void cmd_masque_save(Session&);
void cmd_tensor_save(Session&);
void cmd_tensor_load(Session&);
void cmd_tensor_macro(Session&);

// dynamics/commands.cpp
void cmd_add_ext_field(Session&);
void cmd_init_m(Session&);
void cmd_calc_field(Session&);
void cmd_relax(Session&);
void cmd_h_average(Session&);
// dynamics/file_commands.cpp
void cmd_m_save(Session&);
void cmd_m_load(Session&);
void cmd_h_save(Session&);
void cmd_h_load(Session&);
// dynamics/time_commands.cpp
void cmd_set_timestep(Session&);
void cmd_exec(Session&);
void cmd_vec3(Session&);

// eigen/commands.cpp
void cmd_set_scale(Session&);
void cmd_set_scale_r(Session&);
void cmd_set_scale_r2(Session&);
void cmd_solve_matrix(Session&);
void cmd_solve_matrix_ar(Session&);
void cmd_eigen_save_text(Session&);
void cmd_omega_print(Session&);
void cmd_eigen_load(Session&);

// analysis/commands.cpp
void cmd_set_hrf(Session&);
void cmd_calc_c(Session&);
void cmd_print_c(Session&);
void cmd_print_abs(Session&);
// analysis/picture_commands.cpp
void cmd_print_phases(Session&);
void cmd_draw_modes(Session&);
void cmd_draw_modes_e(Session&);
void cmd_draw_modes_p(Session&);
void cmd_print_slices(Session&);
void cmd_print_angle(Session&);

}  // namespace navek
