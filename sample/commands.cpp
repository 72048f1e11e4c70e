// Sample and tensor commands.
#include "interpreter/handlers.h"

namespace navek {

void cmd_masque_create(Session&) { not_available("MASQUE_CREATE"); }
void cmd_masque_info(Session&) { not_available("MASQUE_INFO"); }
void cmd_add_shape(Session&) { not_available("ADD_SHAPE"); }
void cmd_study_shape(Session&) { not_available("STUDY_SHAPE"); }
void cmd_tensor_create(Session&) { not_available("TENSOR_CREATE"); }
void cmd_add_anisotropy(Session&) { not_available("ADD_ANISOTROPY"); }
void cmd_add_anisotropy_field(Session&) { not_available("ADD_ANISOTROPY_FIELD"); }

}  // namespace navek
