// Magnetization, field and relaxation commands.
#include "interpreter/handlers.h"

namespace navek {

void cmd_add_ext_field(Session&) { not_available("ADD_EXT_FIELD"); }
void cmd_init_m(Session&) { not_available("INIT_M"); }
void cmd_calc_field(Session&) { not_available("CALC_FIELD"); }
void cmd_relax(Session&) { not_available("RELAX"); }
void cmd_h_average(Session&) { not_available("H_AVERAGE"); }

}  // namespace navek
