// Magnetization, field, relaxation and vector-field file commands.
#include "interpreter/handlers.h"

namespace navek {

void cmd_add_ext_field(Session&) { not_available("ADD_EXT_FIELD"); }
void cmd_init_m(Session&) { not_available("INIT_M"); }
void cmd_calc_field(Session&) { not_available("CALC_FIELD"); }
void cmd_relax(Session&) { not_available("RELAX"); }
void cmd_h_average(Session&) { not_available("H_AVERAGE"); }
void cmd_m_save(Session&) { not_available("M_SAVE"); }
void cmd_m_load(Session&) { not_available("M_LOAD"); }
void cmd_h_save(Session&) { not_available("H_SAVE"); }
void cmd_h_load(Session&) { not_available("H_LOAD"); }

}  // namespace navek
