// Work kept between FFT field evaluations.
#include "interpreter/run_state.h"

namespace navek {

struct FieldWorkspace {};

void FieldWorkspaceDeleter::operator()(FieldWorkspace* w) const { delete w; }

}  // namespace navek
