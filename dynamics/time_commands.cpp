// Time step, time-domain run and mode-projection run commands.
#include "interpreter/handlers.h"

namespace navek {

void cmd_set_timestep(Session&) { not_available("SET_TIMESTEP"); }
void cmd_exec(Session&) { not_available("EXEC"); }
void cmd_vec3(Session&) { not_available("VEC3"); }

}  // namespace navek
