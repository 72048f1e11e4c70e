// Mode table and picture commands.
#include "interpreter/handlers.h"

namespace navek {

void cmd_print_phases(Session&) { not_available("PRINT_PHASES"); }
void cmd_draw_modes(Session&) { not_available("DRAW_MODES"); }
void cmd_draw_modes_e(Session&) { not_available("DRAW_MODES_E"); }
void cmd_draw_modes_p(Session&) { not_available("DRAW_MODES_P"); }
void cmd_print_slices(Session&) { not_available("PRINT_SLICES"); }
void cmd_print_angle(Session&) { not_available("PRINT_ANGLE"); }

}  // namespace navek
