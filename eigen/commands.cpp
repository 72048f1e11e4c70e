// Cell numbering and eigenmode commands.
#include "interpreter/handlers.h"

namespace navek {

void cmd_set_scale(Session&) { not_available("SET_SCALE"); }
void cmd_set_scale_r(Session&) { not_available("SET_SCALE_R"); }
void cmd_set_scale_r2(Session&) { not_available("SET_SCALE_R2"); }
void cmd_solve_matrix(Session&) { not_available("SOLVE_MATRIX"); }
void cmd_solve_matrix_ar(Session&) { not_available("SOLVE_MATRIX_AR"); }
void cmd_eigen_save_text(Session&) { not_available("EIGEN_SAVE_TEXT"); }
void cmd_omega_print(Session&) { not_available("OMEGA_PRINT"); }
void cmd_eigen_load(Session&) { not_available("EIGEN_LOAD"); }

}  // namespace navek
