// Magnetization and field file commands.
#include "interpreter/handlers.h"

namespace navek {

void cmd_m_save(Session&) { not_available("M_SAVE"); }
void cmd_m_load(Session&) { not_available("M_LOAD"); }
void cmd_h_save(Session&) { not_available("H_SAVE"); }
void cmd_h_load(Session&) { not_available("H_LOAD"); }

}  // namespace navek
