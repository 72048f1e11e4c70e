// VRML scenes of vector fields; see vrml.h.
#include "analysis/vrml.h"

#include "interpreter/handlers.h"

namespace navek {

void print_red_m(io::Units&, const FArray<double, 4>&, const FArray<std::int32_t, 3>&, int, int, int, int,
                 const std::string&) {
  // Every argument is ignored, and the request for a scene goes to not_available with the label
  // "VRML scene".
  not_available("VRML scene");
}
void writevrml(io::Units&, const FArray<double, 4>&, const FArray<double, 1>&, const FArray<std::int32_t, 3>&,
               int, const std::string&) {
  // This is the same as print_red_m: nothing is written.
  not_available("VRML scene");
}

}  // namespace navek
