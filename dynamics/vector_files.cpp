// Vector-field files and drive-field file; see vector_files.h.
#include "dynamics/vector_files.h"

#include "interpreter/handlers.h"

namespace navek {

void savem(io::Units&, const FArray<double, 4>&, const FArray<std::int32_t, 3>&, const std::string&) {
  not_available("binary vector-field file");
}
void savemt(io::Units&, const FArray<double, 4>&, const FArray<std::int32_t, 3>&, const std::string&) {
  not_available("vector-field text file");
}
void loadm(io::Units&, FArray<double, 4>&, const std::string&) { not_available("binary vector-field file"); }
void loadmt(io::Units&, FArray<double, 4>&, const std::string&) { not_available("vector-field text file"); }
void loadhrft(io::Units&, FArray<std::complex<double>, 4>&, const std::string&) {
  not_available("drive-field text file");
}

}  // namespace navek
