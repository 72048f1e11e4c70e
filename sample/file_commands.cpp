// Mask, tensor and macro-tensor file commands.
#include "interpreter/handlers.h"

namespace navek {

void cmd_masque_load(Session&) { not_available("MASQUE_LOAD"); }
void cmd_masque_save(Session&) { not_available("MASQUE_SAVE"); }
void cmd_tensor_save(Session&) { not_available("TENSOR_SAVE"); }
void cmd_tensor_load(Session&) { not_available("TENSOR_LOAD"); }
void cmd_tensor_macro(Session&) { not_available("TENSOR_MACRO"); }

}  // namespace navek
