// Drive-field, coupling and spectrum commands.
#include "interpreter/handlers.h"

namespace navek {

void cmd_set_hrf(Session&) { not_available("SET_HRF"); }
void cmd_calc_c(Session&) { not_available("CALC_C"); }
void cmd_print_c(Session&) { not_available("PRINT_C"); }
void cmd_print_abs(Session&) { not_available("PRINT_ABS"); }

}  // namespace navek
